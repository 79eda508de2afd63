/*
 * Keeps a map's scale bar metric or not to match the stored unit preference, re-reading it
 * whenever that one defaults key changes.
 */
#include "ui/MapScaleUnits.h"

#include "ui/UnitPreference.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/MapCanvas.h"

namespace ridgeloom {

void followUnitSystem(MapCanvas& canvas, UserDefaults& defaults)
{
    const QString key = QString::fromUtf8(UnitSystem::defaultsKey.data(), qsizetype(UnitSystem::defaultsKey.size()));
    canvas.setMetricScale(unitPreference(defaults).isMetric());
    // The connection lives in the canvas's context, so it ends when the canvas is destroyed.
    QObject::connect(&defaults, &UserDefaults::changed, &canvas, [&canvas, &defaults, key](const QString& changed) {
        if (changed == key) canvas.setMetricScale(unitPreference(defaults).isMetric());
    });
}

} // namespace ridgeloom
