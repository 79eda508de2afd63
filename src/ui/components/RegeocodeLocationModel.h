#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "places/LocationCandidate.h"
#include "places/ParkDetectionService.h"
#include "platform/data/ModelContext.h"
#include "store/PersistedRide.h"

namespace ridgeloom {

class PersistentLogger;

// The state of the re-geocode sheet of one activity: the current place name, the park and city names found
// around its route, and a name of the user's own. Every choice writes the activity's city at once (saved,
// a failed save logged under "Persistence") and asks the sheet to close. It holds no widgets.
class RegeocodeLocationModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        PersistentLogger* logger = nullptr;                 // the shared logger when null
        ParkDetectionService::Services* services = nullptr; // the app's place services when null
    };

    RegeocodeLocationModel(data::ModelContext& context, std::shared_ptr<PersistedRide> ride, Options options,
                           QObject* parent = nullptr);

    const std::shared_ptr<PersistedRide>& ride() const { return ride_; }
    const std::vector<LocationCandidate>& candidates() const { return candidates_; }
    bool isLoading() const { return isLoading_; }
    const QString& customName() const { return customName_; }
    void setCustomName(const QString& text);

    // The "Current" section's name: the activity's city when it is a non-empty text.
    std::optional<QString> currentCity() const;
    // Whether the candidate's name is the activity's city, compared in canonical form (a decomposed "Zürich" is
    // the composed one).
    bool isCurrent(const LocationCandidate& candidate) const;
    // "Use Custom Name" is enabled: the custom name holds more than white space.
    bool canUseCustomName() const;

    // Looks the candidates up around the activity's route; the sheet calls it once when shown.
    void loadCandidates();
    // Waits (running the event loop) until the candidates are in; for tests.
    bool waitForCandidates(int timeoutMs = 10000);

    void clearCity();
    void applyCandidate(const LocationCandidate& candidate);
    void applyCustomName();

signals:
    void candidatesChanged();
    void customNameChanged();
    // The activity's city changed while the sheet is open (a save here or another program's commit).
    void currentCityChanged();
    // A choice was written (or its save failed, was logged and told by saveFailed): the sheet closes.
    void dismissRequested();
    // The choice could not be saved, and why ("The disk is full."); the change stays unsaved in the context.
    void saveFailed(const QString& reason);

private:
    void writeCity(std::optional<std::string> city);
    void setCandidates(std::vector<LocationCandidate> candidates);

    data::ModelContext& context_;
    std::shared_ptr<PersistedRide> ride_;
    PersistentLogger* logger_;
    ParkDetectionService::Services* services_;
    std::vector<LocationCandidate> candidates_;
    bool isLoading_ = true;
    bool loadStarted_ = false;
    QString customName_;
    std::optional<QString> shownCity_; // the city the sheet last showed
};

} // namespace ridgeloom
