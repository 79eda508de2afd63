/*
 * Tests UserDefaults, a file-backed key-value store of text, truth values and numbers. They cover
 * reopening the file, defaults for absent or unreadable values, refused non-finite numbers, and
 * reads racing a writer thread. They also cover the changed signal sent per key and the default
 * file location under XDG_CONFIG_HOME. Each fixture test gets its own file in a fresh temporary
 * folder.
 */
#include "platform/defaults/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace ridgeloom {
namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // Deleted along with the fixture, so every test starts with no file.
    QTemporaryDir dir;
    // Declared after dir, so dir exists when its path is taken.
    QString path = dir.filePath(QStringLiteral("Ridgeloom.conf"));
};

TEST_F(UserDefaultsTest, ValuesSurviveReopeningTheFile)
{
    // A comma-decimal locale must not change how numbers are written or read.
    const bool germanLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    {
        UserDefaults defaults(path);
        defaults.setString(QStringLiteral("unitSystem"), QStringLiteral("metric"));
        // Leading and trailing spaces, separators, quotes and a non-ASCII letter must all survive.
        defaults.setString(QStringLiteral("note"), QStringLiteral(" a, b; \"c\" \u00e9 "));
        defaults.setBool(QStringLiteral("showCadenceOnChart"), true);
        defaults.setBool(QStringLiteral("hideCalloutOnSegmentTap"), false);
        // Compared exactly below, so numbers must be written with enough digits to read back
        // unchanged.
        defaults.setDouble(QStringLiteral("splitDistance_6F9619FF-8B86-D011-B42D-00CF4FC964FF"), 1609.344);
        defaults.setDouble(QStringLiteral("tiny"), 1e-7);
        defaults.setString(QStringLiteral("gone"), QStringLiteral("x"));
        defaults.remove(QStringLiteral("gone"));
    }
    // The first object ended at the brace above, so this reads what is in the file.
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.stringValue(QStringLiteral("unitSystem")), QStringLiteral("metric"));
    EXPECT_EQ(reopened.stringValue(QStringLiteral("note")), QStringLiteral(" a, b; \"c\" \u00e9 "));
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("showCadenceOnChart")));
    // A stored false wins over the default true.
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("hideCalloutOnSegmentTap"), true));
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("splitDistance_6F9619FF-8B86-D011-B42D-00CF4FC964FF")), 1609.344);
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("tiny")), 1e-7);
    EXPECT_FALSE(reopened.contains(QStringLiteral("gone")));
    if (germanLocale)
        std::setlocale(LC_ALL, "C");
}

TEST_F(UserDefaultsTest, AbsentOrUnreadableValuesGiveTheDefault)
{
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.contains(QStringLiteral("logLevel")));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("logLevel"), QStringLiteral("INFO")), QStringLiteral("INFO"));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("hideCalloutOnSegmentTap"), true));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("split"), 1000.0), 1000.0);

    defaults.setString(QStringLiteral("flag"), QStringLiteral("maybe"));
    // A comma decimal is not read as a number.
    defaults.setString(QStringLiteral("split"), QStringLiteral("1,5"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("flag")));
    // A text that is not a truth value yields whichever default is asked for.
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("flag"), true));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("flag"), false));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("split"), 1000.0), 1000.0);

    // Non-finite numbers are refused and leave the stored value alone.
    defaults.setDouble(QStringLiteral("split"), 2.5);
    // setDouble reports the refusal by returning false.
    EXPECT_FALSE(defaults.setDouble(QStringLiteral("split"), std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(defaults.setDouble(QStringLiteral("split"), std::numeric_limits<double>::infinity()));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("split")), 2.5);
    // A stored text nan is not read as a number either, so the default is returned.
    defaults.setString(QStringLiteral("split"), QStringLiteral("nan"));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("split"), 7.0), 7.0);
}

TEST_F(UserDefaultsTest, ReadsWhileAnotherThreadWrites)
{
    UserDefaults defaults(path);
    const QString key = QStringLiteral("logLevel");
    // Set by the writer when it finishes; the reader keeps going until then and for at least 1000
    // reads.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            // i % 3 picks the step: 0 writes DEBUG, 1 writes ERROR, 2 removes the key, so a reader
            // may see either text or the default INFO.
            if (i % 3 == 2)
                defaults.remove(key);
            else
                defaults.setString(key, i % 3 == 0 ? QStringLiteral("DEBUG") : QStringLiteral("ERROR"));
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 1000) {
        const QString value = defaults.stringValue(key, QStringLiteral("INFO"));
        ASSERT_TRUE(value == QLatin1String("DEBUG") || value == QLatin1String("ERROR") || value == QLatin1String("INFO"))
            << value.toStdString();
        ++reads;
    }
    writer.join();
    // The last write (i = 199) is what the file holds.
    EXPECT_EQ(UserDefaults(path).stringValue(key), QStringLiteral("ERROR"));
}

// Each write that changes a value, and each removal of a present key, names its key once; writes that
// change nothing are silent.
TEST_F(UserDefaultsTest, AnnouncesEachChangedKey)
{
    UserDefaults defaults(path);
    QStringList announced;
    // Records each key the changed signal names, in order.
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { announced << key; });
    const QString unit = QStringLiteral("unitSystem"), cadence = QStringLiteral("showCadenceOnChart"),
                  split = QStringLiteral("splitDistance_X");
    // Each case runs one write against the state left by the cases before it, so their order
    // matters.
    const struct {
        const char* what;
        std::function<void()> write;
        QStringList expected;
    } cases[] = {
        {"a new text", [&] { defaults.setString(unit, QStringLiteral("metric")); }, {unit}},
        {"the same text again", [&] { defaults.setString(unit, QStringLiteral("metric")); }, {}},
        {"another text", [&] { defaults.setString(unit, QStringLiteral("imperial")); }, {unit}},
        {"an empty text for an absent key", [&] { defaults.setString(QStringLiteral("empty"), QString()); },
         {QStringLiteral("empty")}},
        {"a truth value", [&] { defaults.setBool(cadence, true); }, {cadence}},
        {"the same truth value", [&] { defaults.setBool(cadence, true); }, {}},
        {"a number", [&] { defaults.setDouble(split, 1000.0); }, {split}},
        {"a refused number", [&] { defaults.setDouble(split, std::nan("")); }, {}},
        {"a removal", [&] { defaults.remove(split); }, {split}},
        {"a removal of an absent key", [&] { defaults.remove(split); }, {}},
        {"an empty key", [&] { defaults.setString(QString(), QStringLiteral("x")); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        announced.clear();
        c.write();
        EXPECT_EQ(announced, c.expected);
    }
}

TEST(UserDefaultsLocation, LivesUnderTheConfigHome)
{
    QTemporaryDir config;
    // The variable's prior state is saved and restored, so other tests see the environment as it
    // was.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(UserDefaults::defaultFilePath(), config.path() + QStringLiteral("/Ridgeloom/Ridgeloom.conf"));
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace ridgeloom
