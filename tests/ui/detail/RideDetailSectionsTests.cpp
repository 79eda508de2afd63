/*
 * Tests for the functions that turn a shown ride into display rows: the summary, health and
 * conditions rows, and the source box. Each test builds a ride through the fixture's addRide with
 * a setup callback and shows it in a fresh model. It then compares the rows as "label=value"
 * strings, and checks some tints and icons. Units follow the fixture's defaults: tests that store
 * "metric" under "unitSystem" expect km, m and °C, and the rest expect ft, mph and °F.
 */
#include <gtest/gtest.h>

#include "ui/detail/DetailTestSupport.h"
#include "ui/detail/RideDetailSections.h"

namespace ridgeloom::test {
namespace {

namespace S = RideDetailSections;

class RideDetailSectionsTest : public DetailFixture {
protected:
    // The rows' labels and values as "label=value".
    static QStringList texts(const std::vector<StatRowValue>& rows)
    {
        QStringList out;
        // The label and value are always joined with '=', so a row with an empty value still ends
        // in '=', as in "Location=".
        for (const auto& r : rows) out << r.label + QLatin1Char('=') + r.value;
        return out;
    }

    // Adds a ride configured by setup, shows it in a new model and hands the model back, so the
    // caller keeps it alive while it reads rows.
    std::unique_ptr<RideDetailModel> shown(const std::function<void(PersistedRide&)>& setup)
    {
        auto model = makeModel();
        show(*model, addRide(setup));
        return model;
    }
};

TEST_F(RideDetailSectionsTest, SummaryRows)
{
    // Metric, so distance reads in km, elevation in m and speed in km/h.
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    auto model = shown([](PersistedRide& r) {
        r.setActivityType(std::string("running"));
        r.setDuration(3725);
        r.setActiveTime(3600);
        r.setDistance(12345);
        r.setElevationGain(87.4);
        r.setAveragePower(201.6);
        r.setMaxPower(480);
        r.setAverageCadence(88);
        r.setAverageStepCadence(170);
        r.setMaxStepCadence(182);
        r.setCity(std::string("Basel"));
    });
    // Active time 3600 s wins over the 3725 s duration, giving "1:00:00" and a speed of 12.345 km
    // per hour, shown as 12.3 km/h. Gain 87.4 rounds to +87 and power 201.6 to 202. A running ride
    // labels its time "Running Time", and both the rpm and spm cadence rows appear.
    EXPECT_EQ(texts(S::summaryRows(*model)),
              (QStringList{"Date=December 13, 2026", "Start Time=3:04 PM", "End Time=4:06 PM", "Running Time=1:00:00",
                           "Distance=12.3 km", "Elevation Gain=+87 m", "Avg Speed=12.3 km/h", "Avg Power=202 W",
                           "Max Power=480 W", "Avg Cadence=88 rpm", "Avg Cadence=170 spm", "Max Cadence=182 spm",
                           "Location=Basel"}));
    const auto rows = S::summaryRows(*model);
    // Index 7 is Avg Power and index 8 is Max Power, so adding or reordering earlier rows breaks
    // these checks.
    EXPECT_EQ(rows[7].tint.kind, StatTint::Kind::yellow);
    EXPECT_EQ(rows[8].tint.kind, StatTint::Kind::orange);
    EXPECT_EQ(S::activitySymbol(*model), QString::fromUtf8(ActivityType(ActivityType::running).symbolName().data()));
}

TEST_F(RideDetailSectionsTest, SummaryRowEdgeCases)
{
    struct Case {
        const char* name;
        std::function<void(PersistedRide&)> setup;
        QStringList expected; // after the three date rows
        QString symbol;
    };
    // With active time 0 the fixture's duration is used ("30:00"). An unknown type falls back to
    // the outdoor-cycling symbol and "Riding Time", and indoor cycling drops the gain row. With 61
    // s active and 1609.34 m (one mile), speed is 1 mi over 61/3600 h, about 59.0 mph. The
    // zero-distance cases show no speed row.
    const std::vector<Case> cases = {
        {"no type", [](PersistedRide& r) { r.setActiveTime(0); },
         {"Riding Time=30:00", "Distance=0 ft", "Elevation Gain=+0 ft"}, "figure.outdoor.cycle"},
        {"unknown type", [](PersistedRide& r) { r.setActivityType(std::string("hovercraft")); },
         {"Riding Time=30:00", "Distance=0 ft", "Elevation Gain=+0 ft"}, "figure.outdoor.cycle"},
        {"indoor cycling has no gain", [](PersistedRide& r) { r.setActivityType(std::string("indoorCycling")); },
         {"Riding Time=30:00", "Distance=0 ft"}, "figure.indoor.cycle"},
        {"active time counts when above 0", [](PersistedRide& r) { r.setActiveTime(61); r.setDistance(1609.34); },
         {"Riding Time=01:01", "Distance=1.0 mi", "Elevation Gain=+0 ft", "Avg Speed=59.0 mph"}, "figure.outdoor.cycle"},
        {"empty city still shows", [](PersistedRide& r) { r.setCity(std::string()); },
         {"Riding Time=30:00", "Distance=0 ft", "Elevation Gain=+0 ft", "Location="}, "figure.outdoor.cycle"},
    };
    for (const Case& c : cases) {
        auto model = shown(c.setup);
        // mid(3) skips the three date rows, which none of these setups change.
        EXPECT_EQ(texts(S::summaryRows(*model)).mid(3), c.expected) << c.name;
        EXPECT_EQ(S::activitySymbol(*model), c.symbol) << c.name;
    }
}

TEST_F(RideDetailSectionsTest, HealthRows)
{
    auto model = shown([](PersistedRide& r) {
        r.setAverageHeartRate(141.5);
        // A max heart rate of 0 leaves its row out, so only two rows remain.
        r.setMaxHeartRate(0);
        r.setCalories(612.2);
    });
    const auto rows = S::healthRows(*model);
    // 141.5 rounds up to 142 and 612.2 down to 612.
    EXPECT_EQ(texts(rows), (QStringList{"Avg Heart Rate=142 bpm", "Calories=612 cal"}));
    EXPECT_EQ(rows[0].tint.kind, StatTint::Kind::pink);
    EXPECT_EQ(rows[0].icon, QStringLiteral("heart"));
}

TEST_F(RideDetailSectionsTest, ConditionsRows)
{
    // Builds a stored weather snapshot from a temperature in °C, a condition code, humidity, wind
    // in km/h and an optional AQI, serialised to JSON inside a Blob.
    const auto weather = [](double temp, int64_t code, int64_t humidity, double wind, std::optional<int64_t> aqi) {
        return Blob(*WeatherSnapshot{temp, code, humidity, wind, 0, aqi}.toJSON());
    };
    struct Case {
        const char* name;
        std::function<void(PersistedRide&)> setup;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"start and end",
         [&](PersistedRide& r) {
             // Start 20 °C reads 68°F with condition code 0 as "Clear". End 25 °C reads 77°F, with
             // code -1 adding no text. Wind (12 km/h is about 7.5 mph, shown as 7), humidity and
             // AQI all come from the start snapshot, not the end one.
             r.setStartWeatherData(weather(20, 0, 55, 12, 42));
             r.setEndWeatherData(weather(25, -1, 50, 20, std::nullopt));
         },
         {"Start=68\u00B0F  Clear", "End=77\u00B0F", "Wind=7 mph", "Humidity=55%", "Air Quality=42 Good"}},
        {"wind of 5 km/h, no humidity, no aqi", [&](PersistedRide& r) { r.setStartWeatherData(weather(20, -1, 0, 5.0, {})); },
         {"Start=68\u00B0F"}},
        {"aqi beyond the bands", [&](PersistedRide& r) { r.setStartWeatherData(weather(20, -1, 0, 0, 350)); },
         {"Start=68\u00B0F", "Air Quality=350 Hazardous"}},
        {"end only shows no weather", [&](PersistedRide& r) { r.setEndWeatherData(weather(20, -1, 50, 20, 10)); }, {}},
        {"stored start elevation wins, also when negative",
         [&](PersistedRide& r) {
             // The stored -3 m (about -9.8 ft, shown as -10) is used in place of the route's first
             // altitude, while the highest elevation still comes from the route.
             r.setStartElevation(-3.0);
             r.setRoutePoints(route(r.date(), 3, 100));
         },
         {"Start Elevation=-10 ft", "Highest Elevation=335 ft"}},
        {"first route altitude as start elevation",
         [&](PersistedRide& r) { r.setRoutePoints(route(r.date(), 3, 10)); },
         {"Start Elevation=33 ft", "Highest Elevation=39 ft"}},
        {"no elevation at all", [](PersistedRide&) {}, {}},
        {"altitudes at or below zero", [&](PersistedRide& r) { r.setRoutePoints(route(r.date(), 3, -5)); },
         {"Start Elevation=-16 ft"}},
    };
    for (const Case& c : cases) {
        auto model = shown(c.setup);
        EXPECT_EQ(texts(S::conditionsRows(*model)), c.expected) << c.name;
    }
    auto model = shown([&](PersistedRide& r) { r.setStartWeatherData(weather(20, -1, 0, 0, 350)); });
    // Row 1 is the Air Quality row. An AQI past the named bands carries a custom named colour,
    // compared component by component.
    EXPECT_EQ(S::conditionsRows(*model)[1].tint, (StatTint{StatTint::Kind::named, NamedColor{NamedColor::Name::custom, 0.5, 0, 0, 1}}));
    defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
    model = shown([&](PersistedRide& r) {
        r.setStartWeatherData(weather(20.4, -1, 0, 12.4, {}));
        r.setStartElevation(250.0);
    });
    // 20.4 °C and 12.4 km/h round down to 20 and 12, and the stored 250 m start elevation is shown
    // as it is.
    EXPECT_EQ(texts(S::conditionsRows(*model)), (QStringList{"Start=20\u00B0C", "Wind=12 km/h", "Start Elevation=250 m"}));
}

TEST_F(RideDetailSectionsTest, SourceBox)
{
    struct Case {
        std::optional<std::string> source;
        std::optional<std::string> version;
        QString title;
        QString value;
    };
    // Only the exact spelling "Ridgeloom" counts as recorded, with the version appended when
    // present. Any other source, including lower case, is shown as imported, without a version. No
    // source gives no box at all.
    const std::vector<Case> cases = {
        {"Ridgeloom", "2.1", "Recorded by", "Ridgeloom 2.1"},
        {"Ridgeloom", std::nullopt, "Recorded by", "Ridgeloom"},
        {"ridgeloom", "2.1", "Imported from", "ridgeloom"},
        {"Garmin Connect", std::nullopt, "Imported from", "Garmin Connect"},
        {std::nullopt, "2.1", "", ""},
    };
    for (const Case& c : cases) {
        auto model = shown([&](PersistedRide& r) {
            r.setImportSource(c.source);
            r.setAppVersion(c.version);
        });
        const auto box = S::sourceBox(*model);
        // The box exists exactly when a source is set. ASSERT stops this case before the
        // dereferences below if that fails.
        ASSERT_EQ(box.has_value(), c.source.has_value());
        if (!box) continue;
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->row.value, c.value);
        EXPECT_EQ(box->row.label, QString());
        // The icon follows the title: a bicycle for recorded rides, a download arrow for imported
        // ones.
        EXPECT_EQ(box->row.icon, c.title == QLatin1String("Recorded by") ? QStringLiteral("bicycle")
                                                                          : QStringLiteral("square.and.arrow.down"));
        EXPECT_EQ(box->row.tint.kind, StatTint::Kind::secondary);
    }
}

} // namespace
} // namespace ridgeloom::test
