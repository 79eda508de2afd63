#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "platform/time/Date.h"

namespace ridgeloom::bench {

// The longest gap between two turns of the GUI event loop while it runs: a 1 ms timer whose ticks are late by
// however long the loop was held.
class Pulse {
public:
    using Clock = std::chrono::steady_clock;

    Pulse()
    {
        timer_.setInterval(1);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = {};
        last_ = Clock::now();
        timer_.start();
    }
    // Stops the pulse; the longest gap in milliseconds.
    double stopMs()
    {
        timer_.stop();
        longest_ = std::max(longest_, Clock::now() - last_);
        return std::chrono::duration<double, std::milli>(longest_).count();
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

// Midnight UTC of a calendar day.
inline Date utcDay(int year, int month, int day)
{
    return Date::fromTimeIntervalSince1970(
        double(QDateTime(QDate(year, month, day), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch()));
}

} // namespace ridgeloom::bench
