/*
 * Gives LocationCandidate its text id, its equality and its hash. Equality and hash both go by the
 * kind and by the name's NFD comparison key, so candidates that are equal under == always hash
 * alike.
 */
#include "places/LocationCandidate.h"

#include <QString>

namespace ridgeloom {

std::optional<LocationCandidate::Kind> LocationCandidate::Kind::fromRawValue(std::string_view raw)
{
    if (raw == "park") return Kind(park);
    if (raw == "city") return Kind(city);
    return std::nullopt;
}

std::string LocationCandidate::id() const
{
    // Uses the name as given, not its comparison key, so two candidates equal under == can still
    // have different ids.
    std::string text(kind.rawValue());
    text += ':';
    text += name;
    return text;
}

bool operator==(const LocationCandidate& a, const LocationCandidate& b)
{
    return a.kind == b.kind && placenames::comparisonKey(a.name) == placenames::comparisonKey(b.name);
}

namespace placenames {
std::string comparisonKey(const std::string& name)
{
    return QString::fromStdString(name).normalized(QString::NormalizationForm_D).toStdString();
}
} // namespace placenames

} // namespace ridgeloom

size_t std::hash<ridgeloom::LocationCandidate>::operator()(const ridgeloom::LocationCandidate& c) const noexcept
{
    const size_t h = std::hash<std::string>{}(ridgeloom::placenames::comparisonKey(c.name));
    const size_t k = std::hash<std::string_view>{}(c.kind.rawValue());
    return h ^ (k + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}
