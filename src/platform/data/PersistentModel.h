#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/data/Schema.h"

namespace ridgeloom::data {

class ModelContext;

// Base of every stored model. A model is a plain object until it is inserted into a context; from then on
// every write through a property setter is recorded there and reaches the store with the next save.
class PersistentModel {
public:
    virtual ~PersistentModel() = default;
    virtual const EntityDescriptor& entityDescriptor() const = 0;

    PersistentIdentifier persistentModelID() const { return identifier_; }
    ModelContext* modelContext() const { return context_; }
    // Marked for deletion in its context (or deleted by a save).
    bool isDeleted() const { return state_ == State::deleted || state_ == State::gone; }
    bool hasChanges() const { return state_ == State::inserted || state_ == State::updated || state_ == State::deleted; }
    // The last read of this bytes property from the store failed: its value is unknown, not absent.
    bool isUnreadable(int property) const { return (unreadableBlobs_ & (uint64_t{1} << property)) != 0; }
    bool hasUnreadableData() const { return unreadableBlobs_ != 0; }

protected:
    // Call before reading a blob property: loads it from the store the first time.
    void willReadBlob(int property) const;
    // Call after every write of a property.
    void didWrite(int property);

private:
    friend class ModelContext;
    enum class State { detached, inserted, clean, updated, deleted, gone };

    PersistentIdentifier identifier_;
    ModelContext* context_ = nullptr;
    State state_ = State::detached;
    uint64_t changedProperties_ = 0;
    mutable uint64_t loadedBlobs_ = ~uint64_t{0}; // a new object has every blob in memory
    mutable uint64_t unreadableBlobs_ = 0;
};

// Conversions between stored values and the C++ types of model fields.
template <class T>
struct ValueTraits;

template <>
struct ValueTraits<int64_t> {
    static Value to(int64_t v) { return v; }
    static int64_t from(const Value& v)
    {
        if (auto p = std::get_if<int64_t>(&v)) return *p;
        if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
        return 0;
    }
};
template <>
struct ValueTraits<double> {
    static Value to(double v) { return v; }
    static double from(const Value& v)
    {
        if (auto p = std::get_if<double>(&v)) return *p;
        if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
        return 0.0;
    }
};
template <>
struct ValueTraits<Date> {
    static Value to(Date v) { return v.timeIntervalSinceReferenceDate(); }
    static Date from(const Value& v) { return Date(ValueTraits<double>::from(v)); }
};
template <>
struct ValueTraits<std::string> {
    static Value to(const std::string& v) { return v; }
    static std::string from(const Value& v)
    {
        if (auto p = std::get_if<std::string>(&v)) return *p;
        return {};
    }
};
template <>
struct ValueTraits<Uuid> {
    static Value to(const Uuid& v) { return v.uuidString(); }
    static Uuid from(const Value& v)
    {
        if (auto p = std::get_if<std::string>(&v))
            if (auto u = Uuid::fromString(*p)) return *u;
        return Uuid();
    }
};
template <>
struct ValueTraits<Blob> {
    static Value to(const Blob& v) { return v; }
    static Blob from(const Value& v)
    {
        if (auto p = std::get_if<Blob>(&v)) return *p;
        if (auto p = std::get_if<std::string>(&v)) return Blob(*p);
        return Blob();
    }
};
template <class T>
struct ValueTraits<std::optional<T>> {
    static Value to(const std::optional<T>& v) { return v ? ValueTraits<T>::to(*v) : Value{}; }
    static std::optional<T> from(const Value& v)
    {
        if (isNull(v)) return std::nullopt;
        return ValueTraits<T>::from(v);
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class M>
struct MemberClass;
template <class C, class T>
struct MemberClass<T C::*> {
    using Class = C;
    using Type = T;
};

// A property descriptor over a model field given as a pointer to member. A reference is kept in its field
// as the optional row number of the object referred to.
template <auto Member>
PropertyDescriptor property(std::string name, PropertyKind kind, const EntityDescriptor* (*target)() = nullptr)
{
    using Class = typename MemberClass<decltype(Member)>::Class;
    using Type = typename MemberClass<decltype(Member)>::Type;
    PropertyDescriptor p;
    p.name = std::move(name);
    p.kind = kind;
    p.optional = IsOptional<Type>::value;
    p.target = target;
    p.get = [](const PersistentModel& m) { return ValueTraits<Type>::to(static_cast<const Class&>(m).*Member); };
    p.assign = [](PersistentModel& m, const Value& v) { static_cast<Class&>(m).*Member = ValueTraits<Type>::from(v); };
    return p;
}

} // namespace ridgeloom::data

// Declares a stored property: a reader `name()`, a writer `Setter(value)` that the context records, and the
// field `name_`. `Index` is the property's position in the entity's descriptor.
#define RIDGELOOM_PROPERTY(Type, name, Setter, Index)                                                             \
public:                                                                                                           \
    const Type& name() const { return name##_; }                                                                  \
    void Setter(Type value)                                                                                       \
    {                                                                                                             \
        name##_ = std::move(value);                                                                               \
        didWrite(Index);                                                                                          \
    }                                                                                                             \
                                                                                                                  \
private:                                                                                                          \
    Type name##_

// A bytes property, loaded from the store on its first read.
#define RIDGELOOM_BLOB_PROPERTY(name, Setter, Index)                                                              \
public:                                                                                                           \
    const std::optional<::ridgeloom::data::Blob>& name() const                                                    \
    {                                                                                                             \
        willReadBlob(Index);                                                                                      \
        return name##_;                                                                                           \
    }                                                                                                             \
    void Setter(std::optional<::ridgeloom::data::Blob> value)                                                     \
    {                                                                                                             \
        name##_ = std::move(value);                                                                               \
        didWrite(Index);                                                                                          \
    }                                                                                                             \
                                                                                                                  \
private:                                                                                                          \
    std::optional<::ridgeloom::data::Blob> name##_
