#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "interchange/ZipArchive.h"
#include "interchange/FixtureFile.h"
#include "interchange/ZipWriter.h"

using namespace ridgeloom;
using testsupport::ZipWriter;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) { return testsupport::writeFileIn(QDir(dir.path()), name, bytes); }
    std::shared_ptr<ZipArchive> open(const QByteArray& zip, ZipLimits limits = {})
    {
        auto opened = ZipArchive::open(write(QStringLiteral("a.zip"), zip), limits);
        EXPECT_TRUE(opened) << opened.error().toStdString();
        return opened ? *opened : nullptr;
    }
    // The entry's bytes, which must read.
    QByteArray bytesOf(const ZipArchive& archive, const ZipArchive::Entry& e)
    {
        auto read = archive.read(e);
        EXPECT_TRUE(read) << read.error().text.toStdString();
        return read ? *read : QByteArray();
    }
    // Why the entry cannot be read, which it must not.
    ZipArchive::ReadError errorOf(const ZipArchive& archive, const ZipArchive::Entry& e)
    {
        auto read = archive.read(e);
        EXPECT_FALSE(read) << "read " << read->size() << " bytes";
        return read ? ZipArchive::ReadError{} : read.error();
    }
    const ZipArchive::Entry& entry(const ZipArchive& archive, const QString& name)
    {
        for (const auto& e : archive.entries())
            if (e.name == name) return e;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return archive.entries().front();
    }

    QTemporaryDir dir;
};

// Lines of a track, as a real activity file packs: about ten times.
QByteArray trackText(int points)
{
    QByteArray out;
    QRandomGenerator random(7);
    for (int i = 0; i < points; ++i)
        out += "<trkpt lat=\"47." + QByteArray::number(100'000 + random.bounded(900'000)) + "\" lon=\"8." +
               QByteArray::number(100'000 + random.bounded(900'000)) + "\"><ele>" + QByteArray::number(400 + random.bounded(50)) +
               "</ele></trkpt>\n";
    return out;
}

// An entry that declares `size` bytes and inflates to `real` zero bytes.
ZipWriter::Entry liar(uint32_t size, uint32_t real)
{
    ZipWriter::Entry e = ZipWriter::zeros(real);
    e.size = size;
    return e;
}

} // namespace

// Names are judged here and only ever used as names: a leading "-d" is a name like any other; absolute names
// and names that climb out are refused; links, folders and devices are never read.
TEST_F(ZipArchiveTest, namesAreJudgedInTheProgramAndOnlyRegularEntriesAreListed)
{
    ZipWriter zip;
    zip.addFile("a.gpx", "alpha");
    zip.addFile("-d" + QFile::encodeName(dir.filePath(QStringLiteral("outside"))) + "/x.gpx", "dash");
    zip.addFile("*?[w].gpx", "wild");
    for (const char* bad : {"../up.gpx", "/abs.gpx", "sub/../../x.gpx", "C:\\win.gpx", "a\\..\\..\\b.gpx"})
        zip.addFile(bad, "bad");
    zip.addEntry("link.gpx", {testsupport::rawDeflate("/etc/passwd"), 0, 11}, 0120777u);
    zip.addEntry("pipe.gpx", {testsupport::rawDeflate(""), 0, 0}, 0010644u);
    zip.addFile("folder/", "");
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);

    QStringList names;
    for (const auto& e : archive->entries()) names << e.name;
    const QString dash = QStringLiteral("-d") + dir.filePath(QStringLiteral("outside")) + QStringLiteral("/x.gpx");
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.gpx"), dash, QStringLiteral("*?[w].gpx")}));
    const QString outside = QStringLiteral("its name leads outside the archive");
    EXPECT_EQ(archive->refused(), (std::vector<ZipArchive::Refusal>{{QStringLiteral("../up.gpx"), outside},
                                                                    {QStringLiteral("/abs.gpx"), outside},
                                                                    {QStringLiteral("sub/../../x.gpx"), outside},
                                                                    {QStringLiteral("C:\\win.gpx"), outside},
                                                                    {QStringLiteral("a\\..\\..\\b.gpx"), outside},
                                                                    {QStringLiteral("link.gpx"), QStringLiteral("it is a symbolic link")},
                                                                    {QStringLiteral("pipe.gpx"), QStringLiteral("it is not a regular file")}}));
    EXPECT_EQ(bytesOf(*archive, entry(*archive, dash)), QByteArray("dash"));
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("*?[w].gpx"))), QByteArray("wild"));
    // Nothing is written anywhere.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("outside"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.zip")});
}

// The caps hold on the bytes inflated, not on the sizes declared: a liar stops at what it declares, a bomb at
// the entry cap, and the archive as a whole at its cap. The caps are parameters, so each case is small.
TEST_F(ZipArchiveTest, capsHoldOnTheBytesActuallyInflated)
{
    ZipWriter zip;
    zip.addEntry("liar.gpx", liar(1'000, 5'000'000));
    zip.addEntry("honest.gpx", ZipWriter::zeros(40'000));
    zip.addEntry("big.gpx", ZipWriter::zeros(60'001));
    zip.addEntry("more.gpx", ZipWriter::zeros(40'000));
    const ZipLimits limits{60'000, 70'000};
    auto archive = open(zip.finish(), limits);
    ASSERT_TRUE(archive);

    const auto lie = errorOf(*archive, entry(*archive, QStringLiteral("liar.gpx")));
    EXPECT_EQ(lie.text, QStringLiteral("it inflates to more than the archive declares"));
    EXPECT_LT(archive->inflated(), 1'000 + 256 * 1024 + 1); // stopped within one chunk of its declared size
    const auto big = errorOf(*archive, entry(*archive, QStringLiteral("big.gpx")));
    EXPECT_EQ(big.text, QStringLiteral("larger than 60000 bytes when unpacked")); // refused by its declared size
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("honest.gpx"))).size(), 40'000);
    // The archive's cap counts every byte inflated so far, the liar's too.
    const auto more = errorOf(*archive, entry(*archive, QStringLiteral("more.gpx")));
    EXPECT_TRUE(more.archiveOverLimit);
    EXPECT_LE(archive->inflated(), 1'000 + 256 * 1024 + 40'000 + 40'000);
}

// Cancelling stops an entry between two chunks of inflation, not at its end.
TEST_F(ZipArchiveTest, aCancelledReadStopsBetweenChunks)
{
    ZipWriter zip;
    zip.addEntry("zeros.gpx", ZipWriter::zeros(50'000'000));
    ZipLimits limits;
    limits.maxRatio = 10'000; // zeros pack a thousand times
    auto archive = open(zip.finish(), limits);
    ASSERT_TRUE(archive);
    int asked = 0;
    const Stop cancelled([&] { return ++asked > 3; });
    const auto read = archive->read(archive->entries().front(), cancelled);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().cancelled);
    EXPECT_LT(archive->inflated(), 4 * 256 * 1024);
}

// Several threads read at once, each through a handle of its own, and get every entry's exact bytes.
TEST_F(ZipArchiveTest, entriesAreReadByManyThreadsAtOnce)
{
    ZipWriter zip;
    for (int i = 0; i < 64; ++i) zip.addFile("r" + QByteArray::number(i) + ".gpx", QByteArray(1000 + i, char('a' + i % 26)));
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < archive->entries().size(); i += 8) {
                const auto read = archive->read(archive->entries()[i]);
                if (!read || *read != QByteArray(1000 + int(i), char('a' + int(i) % 26))) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ZipArchiveTest, whatIsNotARegularZipFileIsRefusedWithAReason)
{
    const auto missing = ZipArchive::open(dir.filePath(QStringLiteral("missing.zip")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), QStringLiteral("No such file or directory"));
    const auto folder = ZipArchive::open(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), QStringLiteral("Not a regular file"));
    const auto broken = ZipArchive::open(write(QStringLiteral("b.zip"), QByteArray("PK\x03\x04 not a zip")));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().startsWith(QStringLiteral("the archive could not be read: "))) << broken.error().toStdString();
}

// One packed stream named twice (or more) is refused under every name, before a byte is inflated: read once
// per name it would cost its size again and again. The same file stored twice, each copy with its own data,
// is two entries, each read as it is.
TEST_F(ZipArchiveTest, entriesSharingPackedDataAreRefusedAndStoredCopiesAreRead)
{
    ZipWriter zip;
    zip.addFile("copy-a.gpx", "same");
    zip.addFile("copy-b.gpx", "same");
    zip.addFile("shared.gpx", trackText(2000));
    zip.addNameFor(2, "again/shared.gpx");
    zip.addNameFor(2, "third.gpx");
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->entries().size(), 5u);
    for (const char* name : {"shared.gpx", "again/shared.gpx", "third.gpx"}) {
        SCOPED_TRACE(name);
        const auto& e = entry(*archive, QString::fromLatin1(name));
        EXPECT_EQ(e.refusal, ZipArchive::overlapText());
        EXPECT_EQ(errorOf(*archive, e).text, QStringLiteral("its packed data overlap another entry's"));
    }
    EXPECT_EQ(archive->inflated(), 0);
    for (const char* name : {"copy-a.gpx", "copy-b.gpx"}) {
        const auto& e = entry(*archive, QString::fromLatin1(name));
        EXPECT_FALSE(e.refusal);
        EXPECT_EQ(bytesOf(*archive, e), QByteArray("same"));
    }
}

// The ratio cap: an entry declaring more than 100 times its packed size is refused by name without being
// inflated, once it is past the size below which ratios are not judged; real files pass whatever their size.
TEST_F(ZipArchiveTest, anEntryPastTheInflationRatioIsRefusedUnread)
{
    const QByteArray track = trackText(30'000); // about 1.7 MB
    ZipWriter zip;
    zip.addEntry("bomb.gpx", ZipWriter::zeros(2'000'000));
    zip.addEntry("small-zeros.gpx", ZipWriter::zeros(900'000));
    zip.addFile("track.gpx", track);
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);
    const auto& bomb = entry(*archive, QStringLiteral("bomb.gpx"));
    EXPECT_GT(bomb.declaredSize, 100 * bomb.packedSize);
    EXPECT_EQ(errorOf(*archive, bomb).text, QStringLiteral("it inflates to more than 100 times its packed size"));
    EXPECT_EQ(archive->inflated(), 0);
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("small-zeros.gpx"))), QByteArray(900'000, '\0'));
    const auto& real = entry(*archive, QStringLiteral("track.gpx"));
    EXPECT_GT(real.declaredSize, 1'000'000);
    EXPECT_EQ(bytesOf(*archive, real), track);

    // The cap is a parameter: at 2,000 the bomb is read.
    ZipLimits loose;
    loose.maxRatio = 2'000;
    const auto looser = ZipArchive::open(dir.filePath(QStringLiteral("a.zip")), loose);
    ASSERT_TRUE(looser);
    EXPECT_EQ(bytesOf(**looser, entry(**looser, QStringLiteral("bomb.gpx"))).size(), 2'000'000);
}

// What an entry declares reserves no memory: the bytes are held as they are inflated. An entry of 1 MB of
// noise declaring 99 MB (within the ratio cap) is read into a buffer of about its real size.
TEST_F(ZipArchiveTest, memoryFollowsTheBytesInflatedNotTheDeclaredSize)
{
    QByteArray noise(1'000'000, Qt::Uninitialized);
    QRandomGenerator random(3);
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    ZipWriter::Entry claim = ZipWriter::file(noise);
    claim.size = 99'000'000;
    ZipWriter zip;
    zip.addEntry("claim.fit", claim);
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);
    const auto& e = entry(*archive, QStringLiteral("claim.fit"));
    ASSERT_FALSE(e.refusal);
    const auto read = archive->read(e);
    ASSERT_TRUE(read) << read.error().text.toStdString();
    EXPECT_EQ(*read, noise);
    EXPECT_LT(read->capacity(), 4'000'000);
}

// Some archivers write a code-page name under the UTF-8 flag; the library would refuse the whole archive for
// it (for a control character too, which its test of UTF-8 does not take). Such a name is decoded from the legacy code page (CP437) and its entry read like any other, while the
// file itself is left as it was; names that are UTF-8 as flagged stay as they are.
TEST_F(ZipArchiveTest, aNameFlaggedUtf8ThatIsNotIsReadFromTheLegacyCodePage)
{
    constexpr uint16_t utf8 = 0x0800;
    ZipWriter zip;
    zip.addEntry("Z\xC3\xBCrich.gpx", ZipWriter::file("utf-8"), 0100644u, utf8);
    zip.addEntry("Tour \x82t\x82.gpx", ZipWriter::file("cp437"), 0100644u, utf8);
    zip.addEntry("notes\x01.txt", ZipWriter::file("notes"), 0100644u, utf8);
    zip.addFile("plain.gpx", "plain");
    const QByteArray bytes = zip.finish();
    auto archive = open(bytes);
    ASSERT_TRUE(archive);
    QStringList names;
    for (const auto& e : archive->entries()) names << e.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("Z\u00FCrich.gpx"), QStringLiteral("Tour \u00E9t\u00E9.gpx"),
                                  QStringLiteral("notes\u263A.txt"), QStringLiteral("plain.gpx")}));
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("Tour \u00E9t\u00E9.gpx"))), QByteArray("cp437"));
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("Z\u00FCrich.gpx"))), QByteArray("utf-8"));
    EXPECT_EQ(bytesOf(*archive, entry(*archive, QStringLiteral("plain.gpx"))), QByteArray("plain"));
    QFile file(dir.filePath(QStringLiteral("a.zip")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes) << "read through a patched view, never changed";
}
