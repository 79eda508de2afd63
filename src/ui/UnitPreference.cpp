/*
 * Reads the stored unit preference, defaulting to the unit system's raw default, and turns that
 * text into a UnitSystem.
 */
#include "ui/UnitPreference.h"

#include "platform/defaults/UserDefaults.h"

namespace ridgeloom {

UnitSystem unitPreference(const UserDefaults& defaults)
{
    // The key and default are string_views, which need not end in a null, so their size is passed
    // with their data.
    const auto text = [](std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); };
    const QString stored = defaults.stringValue(text(UnitSystem::defaultsKey), text(UnitSystem::defaultRawValue));
    return UnitSystem::fromPreference(stored.toStdString());
}

} // namespace ridgeloom
