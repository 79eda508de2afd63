#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "matching/Geo.h"
#include "platform/CancellationToken.h"

namespace ridgeloom {

class OSMCacheStore;

// The state behind the map-match debug window, a developer tool for judging the street matcher: lists the
// archive files ("Ridgeloom_*.json") under a folder, replays the first activity of one through the matcher
// against freshly fetched Overpass ways, and puts three namings of its track side by side: the segments stored
// in the archive, the live match, and the naming of the offline street-name vote cache alone. "Build Offline
// Cache…" teaches the vote cache from every listed file.
//
// Lives on the GUI thread; scanning, decoding, graph building and matching run on the worker pool. A new run
// cancels the run before it; cancel() stops whatever is under way, and a cancelled build writes no votes.
class MapMatchDebugModel : public QObject {
    Q_OBJECT
public:
    // One archive file found by a scan.
    struct Ride {
        QString id;   // the file's path
        QString name; // "<folder name> / <file name>"
        QString url;  // the file's path
        friend bool operator==(const Ride&, const Ride&) = default;
    };

    // The outcome of one run.
    struct Result {
        std::vector<GPSPoint> routePoints;
        std::vector<MatchedSegment> production; // stored in the archive, without coordinates
        std::vector<MatchedSegment> live;
        std::vector<MatchedSegment> cacheOnly;
        double cacheCoverage = 0.0;
        QString osmSource;
        int64_t graphEdges = 0;
        double matchSeconds = 0.0;

        std::vector<LocationCoordinate2D> coordinates() const;
    };

    // Files deeper than this below the chosen folder are not looked at.
    static constexpr int maximumScanDepth = 32;
    // The area fetched around a track, in metres on every side.
    static constexpr double boxMargin = 200.0;
    // The cache build keeps network fetches of different files this far apart, start to start.
    static constexpr std::chrono::milliseconds fetchSpacing{1000};
    // When the last fetch that reached the network started.
    std::optional<std::chrono::steady_clock::time_point> lastNetworkFetch() const { return lastNetworkFetch_; }

    // The settings of runs and builds; the window edits sigmaZ, beta and minSegmentSeconds.
    static MatcherConfig initialConfig();
    // Stepper ranges.
    static constexpr double sigmaZMinimum = 1.0, sigmaZMaximum = 8.0, sigmaZStep = 0.5;
    static constexpr double betaMinimum = 0.5, betaMaximum = 6.0, betaStep = 0.5;
    static constexpr double minSegmentMinimum = 0.0, minSegmentMaximum = 60.0, minSegmentStep = 2.0;

    // Votes come from and go to `store` (the shared vote store when null).
    explicit MapMatchDebugModel(OSMCacheStore* store = nullptr, QObject* parent = nullptr);
    ~MapMatchDebugModel() override;

    const std::optional<QString>& exportRoot() const { return exportRoot_; }
    const std::vector<Ride>& rides() const { return rides_; }
    const std::optional<Ride>& selected() const { return selected_; }
    bool isLoading() const { return runs_ > 0 || building_; }
    const QString& status() const { return status_; }
    // The window's headline: "Working…" while busy, what the last run failed at (its status says why), or
    // "Select a ride".
    QString headline() const;
    const std::optional<Result>& result() const { return result_; }
    const QString& cacheInfo() const { return cacheInfo_; }
    const MatcherConfig& config() const { return config_; }

    // Each clamps to its stepper range.
    void setSigmaZ(double value);
    void setBeta(double value);
    void setMinSegmentSeconds(double value);

    // Lists the archive files under `folder` (without following symbolic links, at most maximumScanDepth
    // levels down), sorted by name, and reports the vote cache's size.
    [[nodiscard]] QCoro::Task<void> scan(QString folder);
    // Replays the first activity of `ride`; every outcome goes to status() and result(). Cancels an earlier run.
    [[nodiscard]] QCoro::Task<void> run(Ride ride);
    // Teaches the vote cache from every listed file, then runs the selected ride again.
    [[nodiscard]] QCoro::Task<void> buildOfflineCache();
    // Stops the run and the build under way.
    void cancel();
    // What cancels the latest run and the latest build: each is taken anew as one starts, before it first waits.
    const CancellationToken& runToken() const { return runToken_; }
    const CancellationToken& buildToken() const { return buildToken_; }

    // The archive files under `folder`, in walk order (not sorted): entries whose name begins with
    // "Ridgeloom_" and ends in ".json". Symbolic links are never followed nor listed. Any thread.
    static std::vector<Ride> findArchives(const QString& folder, int maximumDepth = maximumScanDepth);
    // Sorted by name, by code point, stable.
    static void sortByName(std::vector<Ride>& rides);

signals:
    void ridesChanged();
    void selectedChanged();
    void loadingChanged();
    void statusChanged();
    void resultChanged();
    void cacheInfoChanged();
    void configChanged();

private:
    void setStatus(const QString& status);
    // Ends the run in a failure: the headline says what failed, the status line why.
    void failRun(const QString& headline, const QString& reason);
    void setCacheInfo(const QString& info);
    void setSelected(const std::optional<Ride>& ride);
    void setResult(std::optional<Result> result);
    void changeLoading(int runsDelta, std::optional<bool> building);
    QString tileCountText() const;
    [[nodiscard]] QCoro::Task<void> waitForFetchTurn(CancellationToken token);
    void noteFetch(bool reachedNetwork, std::chrono::steady_clock::time_point started);

    OSMCacheStore& store_;
    std::optional<QString> exportRoot_;
    std::vector<Ride> rides_;
    std::optional<Ride> selected_;
    QString status_;
    std::optional<QString> failure_; // what the last run failed at; none once another starts
    std::optional<Result> result_;
    QString cacheInfo_;
    MatcherConfig config_;

    int runs_ = 0;
    bool building_ = false;
    CancellationToken runToken_;
    CancellationToken buildToken_;
    std::optional<std::chrono::steady_clock::time_point> lastNetworkFetch_;
    uint64_t scanGeneration_ = 0;
};

} // namespace ridgeloom
