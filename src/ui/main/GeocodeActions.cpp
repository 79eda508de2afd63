/*
 * Connects GeocodingRun to the window: the run's stops and left-out reports become alerts through
 * `showAlert_`, stored names reload the year summaries, and its end signals are forwarded. Help
 * shows through showAlert_ or, without one, a QMessageBox.
 */
#include "ui/main/GeocodeActions.h"

#include <QMessageBox>

#include "diagnostics/PersistentLogger.h"
#include "store/PersistedRide.h"
#include "ui/Questions.h"

namespace ridgeloom {

namespace {

// Only naming and sleep go to the run; showAlert stays here, since the run's messages arrive as
// signals.
GeocodingRun::Options runOptions(const GeocodeActions::Options& options)
{
    GeocodingRun::Options o;
    o.naming = options.naming;
    o.sleep = options.sleep;
    return o;
}

} // namespace

GeocodeActions::GeocodeActions(MainWindowModel& model, QObject* parent) : GeocodeActions(model, Options{}, parent) {}

GeocodeActions::GeocodeActions(MainWindowModel& model, Options options, QObject* parent)
    : QObject(parent),
      model_(model),
      run_(model.modelContext(), model.log(), model.geocodingState(), runOptions(options)),
      showAlert_(std::move(options.showAlert))
{
    connect(&run_, &GeocodingRun::namesChanged, &model_, &MainWindowModel::loadYearSummaries);
    // Without showAlert_, a stop and a left-out report are shown nowhere; only the help has a
    // QMessageBox to fall back on.
    connect(&run_, &GeocodingRun::stopped, this, [this](const QString& text) {
        // A stop is said where it cannot be missed.
        if (showAlert_) showAlert_(QStringLiteral("Geocoding Stopped"), text);
    });
    connect(&run_, &GeocodingRun::activitiesLeftOut, this, [this](const QString& text) {
        if (showAlert_) showAlert_(leftOutTitle(), text);
    });
    connect(&run_, &GeocodingRun::batchFinished, this, &GeocodeActions::batchFinished);
    connect(&run_, &GeocodingRun::selectedFinished, this, &GeocodeActions::selectedFinished);
}

void GeocodeActions::regeocodeSelected()
{
    const std::shared_ptr<PersistedRide> ride = model_.selectedRide();
    // No selection: nothing happens.
    if (ride) run_.regeocode(*ride);
}

QString GeocodeActions::helpTitle() { return QStringLiteral("Geocode Missing"); }

QString GeocodeActions::leftOutTitle() { return QStringLiteral("Geocode Complete"); }

QString GeocodeActions::helpText()
{
    return QStringLiteral("Geocode Missing processes only those activities that currently do not have location "
                          "information. Activities that already have a location (city or park name) will be skipped.") +
           QStringLiteral("\n\n") +
           QStringLiteral("Use Re-geocode All to reprocess every activity, replacing existing locations with updated "
                          "results.");
}

void GeocodeActions::showGeocodeHelp()
{
    if (showAlert_) {
        showAlert_(helpTitle(), helpText());
        return;
    }
    // The help title serves as both window title and message; the help itself goes in the
    // informative text.
    auto* box = new QMessageBox(QMessageBox::NoIcon, helpTitle(), helpTitle(), QMessageBox::Ok);
    // The box deletes itself when closed, as nothing else holds it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text, so the help is never read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(helpText());
    Questions::open(*box);
}

} // namespace ridgeloom
