/*
 * process() keeps a ring of recent raw altitudes and tracks the extremes of the current phase.
 * resetExtremes() opens each new phase at the sample that ended the last one. finalize() is meant
 * to run after the final sample, to close a climb that never turned into a descent.
 */
#include "analysis/ElevationCalculator.h"

namespace ridgeloom {

void ElevationCalculator::resetExtremes(double altitude, double smoothed)
{
    peakAltitude_ = altitude;
    troughAltitude_ = altitude;
    peakSmoothed_ = smoothed;
    troughSmoothed_ = smoothed;
}

void ElevationCalculator::process(double altitude)
{
    if (count_ < smoothingWindow) {
        smoothingBuffer_[(oldest_ + count_) % smoothingWindow] = altitude;
        ++count_;
    } else {
        smoothingBuffer_[oldest_] = altitude; // replaces the oldest value, which leaves the window
        oldest_ = (oldest_ + 1) % smoothingWindow;
    }
    // Summed oldest first, as the samples came.
    double sum = 0.0;
    for (size_t i = 0; i < count_; ++i) sum += smoothingBuffer_[(oldest_ + i) % smoothingWindow];
    const double smoothed = sum / static_cast<double>(count_);

    // The first sample fills every extreme, so the comparisons below always read values.
    if (!peakAltitude_ || !troughAltitude_ || !peakSmoothed_ || !troughSmoothed_) {
        resetExtremes(altitude, smoothed);
        return;
    }

    if (mode_ == Mode::climbing) {
        if (altitude > *peakAltitude_) peakAltitude_ = altitude;
        if (smoothed > *peakSmoothed_) peakSmoothed_ = smoothed;
        // Say a climb began at raw 100, reached raw 120, and its smoothed peak is 115. Once the
        // mean falls below 112, 20 m is added and a descent starts at this sample.
        if (smoothed < *peakSmoothed_ - gainThreshold) {
            totalElevationGain_ += *peakAltitude_ - *troughAltitude_;
            resetExtremes(altitude, smoothed);
            mode_ = Mode::descending;
        }
    } else {
        if (smoothed < *troughSmoothed_) troughSmoothed_ = smoothed;
        // A descent ends when the mean rises more than 3 m above its lowest mean. The reset makes
        // this sample's raw altitude the base of the new climb.
        if (smoothed > *troughSmoothed_ + gainThreshold) {
            resetExtremes(altitude, smoothed);
            mode_ = Mode::climbing;
        }
    }
}

void ElevationCalculator::finalize()
{
    if (mode_ == Mode::climbing && peakAltitude_ && troughAltitude_ && *troughAltitude_ < *peakAltitude_) {
        totalElevationGain_ += *peakAltitude_ - *troughAltitude_;
        // Raising the base to the peak means a second call finds no climb left to add.
        troughAltitude_ = peakAltitude_;
        troughSmoothed_ = peakSmoothed_;
    }
}

} // namespace ridgeloom
