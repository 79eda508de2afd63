#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Schema.h"

namespace ridgeloom::data {

// A node of a predicate tree. Built only through the typed `Key` operators below; it compiles to SQL whose
// values are all bound parameters, and evaluates in memory with the same meaning.
struct Expr {
    enum class Op { equal, notEqual, less, lessEqual, greater, greaterEqual, isNull, isNotNull, conjunction, disjunction, negation, in };
    Op op = Op::equal;
    int property = -1;
    Value value;
    std::shared_ptr<const Expr> lhs, rhs;
    // `in`: the values to look for. The SQL binds them as one array, so its text is the same for any count.
    std::shared_ptr<const std::vector<Value>> values;
};

template <class M>
struct Predicate {
    std::shared_ptr<const Expr> expr;

    friend Predicate operator&&(const Predicate& a, const Predicate& b)
    {
        return {std::make_shared<const Expr>(Expr{Expr::Op::conjunction, -1, {}, a.expr, b.expr})};
    }
    friend Predicate operator||(const Predicate& a, const Predicate& b)
    {
        return {std::make_shared<const Expr>(Expr{Expr::Op::disjunction, -1, {}, a.expr, b.expr})};
    }
    friend Predicate operator!(const Predicate& a)
    {
        return {std::make_shared<const Expr>(Expr{Expr::Op::negation, -1, {}, a.expr, nullptr})};
    }
};

struct SortTerm {
    int property = -1;
    bool ascending = true;
};

template <class M>
struct SortDescriptor {
    SortTerm term;
};

// A typed handle on one stored property of model M, whose values have type T.
template <class M, class T>
struct Key {
    int property;

    Predicate<M> compare(Expr::Op op, const T& v) const
    {
        return {std::make_shared<const Expr>(Expr{op, property, ValueTraitsFor(v), nullptr, nullptr})};
    }
    // Equality treats an absent value as a value of its own: an absent property is not equal to any value,
    // and so matches `!=`. Ordering comparisons never match an absent value.
    Predicate<M> operator==(const T& v) const { return compare(Expr::Op::equal, v); }
    Predicate<M> operator!=(const T& v) const { return compare(Expr::Op::notEqual, v); }
    Predicate<M> operator<(const T& v) const { return compare(Expr::Op::less, v); }
    Predicate<M> operator<=(const T& v) const { return compare(Expr::Op::lessEqual, v); }
    Predicate<M> operator>(const T& v) const { return compare(Expr::Op::greater, v); }
    Predicate<M> operator>=(const T& v) const { return compare(Expr::Op::greaterEqual, v); }
    // Equal to one of `values` (text or integers); one statement serves every number of values.
    Predicate<M> in(const std::vector<T>& values) const
    {
        auto list = std::make_shared<std::vector<Value>>();
        list->reserve(values.size());
        for (const T& v : values) list->push_back(toValue(v));
        return {std::make_shared<const Expr>(Expr{Expr::Op::in, property, {}, nullptr, nullptr, std::move(list)})};
    }
    Predicate<M> isNull() const { return {std::make_shared<const Expr>(Expr{Expr::Op::isNull, property, {}, nullptr, nullptr})}; }
    Predicate<M> isNotNull() const
    {
        return {std::make_shared<const Expr>(Expr{Expr::Op::isNotNull, property, {}, nullptr, nullptr})};
    }
    SortDescriptor<M> ascending() const { return {{property, true}}; }
    SortDescriptor<M> descending() const { return {{property, false}}; }

private:
    static Value ValueTraitsFor(const T& v) { return toValue(v); }
};

template <class M>
struct FetchDescriptor {
    std::optional<Predicate<M>> predicate;
    std::vector<SortDescriptor<M>> sortBy;
    std::optional<int64_t> fetchLimit;
};

// Untyped forms used by the context.
struct Query {
    const EntityDescriptor* entity = nullptr;
    std::shared_ptr<const Expr> predicate;
    std::vector<SortTerm> sort;
    std::optional<int64_t> limit;
};

// SQL text of a predicate (columns quoted, values as "?") and the values to bind, in order.
void compileSQL(const EntityDescriptor& entity, const Expr& expr, std::string& sql, std::vector<Value>& binds);
// The predicate evaluated on the in-memory values of a model.
bool evaluate(const Expr& expr, const PersistentModel& model);
// Orders two models as "ORDER BY <terms>, id" does.
bool lessBySort(const std::vector<SortTerm>& sort, const PersistentModel& a, const PersistentModel& b);
// The same over the values of the sort's terms, in its order, and the identifiers.
bool lessBySortKeys(const std::vector<SortTerm>& sort, const std::vector<Value>& a, int64_t aId,
                    const std::vector<Value>& b, int64_t bId);

} // namespace ridgeloom::data
