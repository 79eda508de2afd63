#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom {

// One name the user can pick for an activity's place: a park or a city. Lives in memory only.
struct LocationCandidate {
    class Kind {
    public:
        enum Value { park, city };

        constexpr Kind(Value v) : value_(v) {}
        constexpr operator Value() const { return value_; }

        // "park" or "city"; nothing for any other text.
        static std::optional<Kind> fromRawValue(std::string_view raw);
        std::string_view rawValue() const { return value_ == park ? "park" : "city"; }

    private:
        Value value_;
    };

    LocationCandidate(std::string name, Kind kind) : name(std::move(name)), kind(kind) {}

    std::string name;
    Kind kind;

    // The kind's raw value, ":" and the name ("park:Tilden Regional Park").
    std::string id() const;

    // Names equal when canonically equivalent (no case folding), and the same kind.
    friend bool operator==(const LocationCandidate& a, const LocationCandidate& b);
};

namespace placenames {
// The form in which place names are compared: canonically equivalent texts give the same key.
std::string comparisonKey(const std::string& name);
} // namespace placenames

} // namespace ridgeloom

template <>
struct std::hash<ridgeloom::LocationCandidate> {
    size_t operator()(const ridgeloom::LocationCandidate& c) const noexcept;
};
