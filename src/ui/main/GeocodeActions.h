#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "ui/main/MainWindowModel.h"
#include "usecases/GeocodingRun.h"

namespace ridgeloom {

// The Geocode menu's actions over GeocodingRun: naming the place of every activity without one, of every
// activity, or of the one selected activity, and the menu's help. Progress shows in the window's geocoding
// state (the status bar's row), which only the run writes; "Abort" is the run's `abort`. A stop for want of
// the service is said in an alert; the year summaries reload when names were stored.
class GeocodeActions : public QObject {
    Q_OBJECT
public:
    using LookupFailure = GeocodingRun::LookupFailure;
    using PlaceNaming = GeocodingRun::PlaceNaming;
    using PlaceNamingServices = GeocodingRun::PlaceNamingServices;
    using Mode = GeocodingRun::Mode;

    struct Options {
        PlaceNaming* naming = nullptr; // the app's place services when null
        ActionSleeper sleep;           // pauseUnlessCancelled when empty
        // Shows a modal alert with a message text and an informative text; a QMessageBox when empty.
        std::function<void(const QString& title, const QString& text)> showAlert;
    };

    explicit GeocodeActions(MainWindowModel& model, QObject* parent = nullptr);
    GeocodeActions(MainWindowModel& model, Options options, QObject* parent = nullptr);

    // Replace the place lookups (the app's place services when null) or the pause. For a window whose actions
    // were made before the test could give them.
    void setPlaceNaming(PlaceNaming* naming) { run_.setPlaceNaming(naming); }
    void setSleeper(ActionSleeper sleep) { run_.setSleeper(std::move(sleep)); }

    // "Geocode Missing" (false) and "Re-geocode All" (true): starts the batch; returns at once.
    void startBatchGeocode(bool regeocodeAll) { run_.startBatchGeocode(regeocodeAll); }
    // "Re-geocode Selected": one lookup for the selected activity; nothing when none is selected or its route
    // is empty.
    void regeocodeSelected();
    // "Abort" in the status bar: stops the running batch or lookup and empties the geocoding row at once.
    void abort() { run_.abort(); }
    // "What is Geocode Missing?"
    void showGeocodeHelp();

    // Whether the menu offers "Re-geocode Selected" (and the divider before it).
    bool offersRegeocodeSelected() { return model_.selectedRide() != nullptr; }
    // The three geocoding items are disabled while geocoding runs.
    bool itemsEnabled() const { return !model_.geocodingState().fields().isGeocoding; }

    static QString helpTitle();
    static QString helpText();
    // The alert of a batch that left out activities the store could not read.
    static QString leftOutTitle();

signals:
    // A batch ran its end step (also when it was aborted), or found nothing to do, or its fetch failed.
    void batchFinished();
    // The re-geocode of the selection has reset its state after showing its result.
    void selectedFinished();

private:
    MainWindowModel& model_;
    GeocodingRun run_;
    std::function<void(const QString&, const QString&)> showAlert_;
};

} // namespace ridgeloom
