#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace ridgeloom {

// Total elevation gain of a sequence of raw altitudes (metres, in time order), ignoring small ups and
// downs. Whether the sequence is climbing or descending is decided on the mean of the last 10 samples,
// with a hysteresis of 3 m; a climb adds its highest raw altitude minus the raw altitude it began at.
// Descents add nothing. A climb still open at the end is added by finalize(). One calculator serves one
// sequence.
class ElevationCalculator final {
public:
    static constexpr size_t smoothingWindow = 10;
    static constexpr double gainThreshold = 3.0;

    ElevationCalculator() = default;

    // Adds one raw altitude; may add a finished climb to the total and change the phase.
    void process(double altitude);
    // Adds a climb that is still open. Calling it again adds nothing.
    void finalize();

    double totalElevationGain() const { return totalElevationGain_; }

private:
    enum class Mode {
        climbing,
        descending,
    };

    // Starts a phase at this sample: every extreme is set to it.
    void resetExtremes(double altitude, double smoothed);

    double totalElevationGain_ = 0.0;
    // The most recent raw samples, oldest first (a ring of `count_` values starting at `oldest_`).
    std::array<double, smoothingWindow> smoothingBuffer_{};
    size_t oldest_ = 0;
    size_t count_ = 0;
    std::optional<double> peakAltitude_;   // highest raw altitude of the current climb
    std::optional<double> troughAltitude_; // raw altitude at which the current climb began
    std::optional<double> peakSmoothed_;   // highest smoothed altitude of the current climb
    std::optional<double> troughSmoothed_; // lowest smoothed altitude of the current descent
    Mode mode_ = Mode::climbing;
};

} // namespace ridgeloom
