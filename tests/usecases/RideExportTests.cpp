#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include "usecases/RideExport.h"

namespace ridgeloom::test {
namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QFile::setPermissions(path, permissions);
}

// Runs the body as a user who is not the owner of anything here: root passes every permission check, so
// for root the file system identity of this thread becomes "nobody" meanwhile (which drops root's override).
template <class Body>
void asAnotherUser(Body body)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        ::setfsgid(65534);
        ::setfsuid(65534);
    }
    body();
    if (root) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
}

constexpr auto everyoneReads = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr auto everyoneEnters = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
constexpr auto everyoneWrites = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

} // namespace

TEST(RideExportTest, ProposedNamesUseA24HourWesternStampInTheUsersZone)
{
    const Date afternoon(818867045.0); // 13 Dec 2026 15:04:05 UTC
    struct Case {
        QTimeZone zone;
        const char* gpx;
    };
    const Case cases[] = {
        {QTimeZone::utc(), "202612131504.gpx"},
        {QTimeZone("America/Los_Angeles"), "202612130704.gpx"},
        {QTimeZone("Asia/Tokyo"), "202612140004.gpx"},
    };
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // other digits must not leak in
    for (const Case& c : cases)
        EXPECT_EQ(RideExport::proposedName(RideExport::Format::gpx, afternoon, c.zone), c.gpx) << c.gpx;
    EXPECT_EQ(RideExport::proposedName(RideExport::Format::archive, afternoon, QTimeZone::utc()),
              "Ridgeloom_202612131504.json");
    QLocale::setDefault(before);
    EXPECT_EQ(RideExport::defaultSuffix(RideExport::Format::gpx), "gpx");
    EXPECT_EQ(RideExport::defaultSuffix(RideExport::Format::archive), "json");
}

// A folder that takes no new files (no room for the temporary beside the target) still lets a writable file
// there be replaced, in place; a file that may not be written either is reported and kept.
TEST(RideExportTest, AWritableFileInAFolderThatTakesNoNewFilesIsReplacedInPlace)
{
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), everyoneReads | everyoneEnters | QFileDevice::WriteOwner);
    const QString folder = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString open = folder + QStringLiteral("/ride.gpx");
    const QString closed = folder + QStringLiteral("/kept.gpx");
    put(open, "old", everyoneReads | everyoneWrites);
    put(closed, "kept", everyoneReads);
    QFile::setPermissions(folder, everyoneReads | everyoneEnters);

    std::optional<Expected<void, QString>> replaced, refused;
    bool probeCreated = true;
    asAnotherUser([&] {
        QFile probe(folder + QStringLiteral("/probe"));
        probeCreated = probe.open(QIODevice::WriteOnly);
        replaced = RideExport::writeFile(open, "new document");
        refused = RideExport::writeFile(closed, "lost");
    });
    QFile::setPermissions(folder, everyoneReads | everyoneEnters | QFileDevice::WriteOwner);

    ASSERT_FALSE(probeCreated) << "the folder must take no new files for this test";
    ASSERT_TRUE(replaced && refused);
    EXPECT_TRUE(*replaced) << replaced->error().toStdString();
    EXPECT_EQ(contentOf(open), "new document");
    ASSERT_FALSE(*refused);
    EXPECT_FALSE(refused->error().isEmpty());
    EXPECT_EQ(contentOf(closed), "kept");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{"kept.gpx", "ride.gpx"}));
}

// A write told to stop between its pieces leaves the previous file as it was and no temporary beside it; one
// never told writes the whole document.
TEST(RideExportTest, AWriteToldToStopLeavesThePreviousFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ridgeloom_2024.json"));
    put(path, "previous", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray document(10'000'000, 'd'); // several pieces

    int asked = 0;
    const Stop atTheSecondPiece([&asked] { return ++asked == 2; });
    const auto stopped = RideExport::writeFile(path, document, atTheSecondPiece);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), RideExport::stoppedText());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(contentOf(path), "previous");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Ridgeloom_2024.json")});

    const auto written = RideExport::writeFile(path, document, Stop());
    ASSERT_TRUE(written) << written.error().toStdString();
    EXPECT_EQ(contentOf(path), document);
}

// A write that runs out of room says the disk is full, not "Unknown error". /dev/full answers every write so.
TEST(RideExportTest, AFullDiskIsSaidInWords)
{
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly)) GTEST_SKIP() << "no /dev/full here";
    const auto written = RideExport::writeInto(full, QByteArray(100'000, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RideExport::diskFullText());
    EXPECT_EQ(RideExport::diskFullText(), QStringLiteral("The disk is full."));
}

} // namespace ridgeloom::test
