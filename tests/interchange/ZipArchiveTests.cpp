#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
        ZipArchive::Opened opened = ZipArchive::open(write(QStringLiteral("a.zip"), zip), limits);
        EXPECT_FALSE(opened.error) << opened.error.value_or(QString()).toStdString();
        return opened.archive;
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
    const auto read = archive->read(entry(*archive, dash));
    EXPECT_EQ(read.bytes, QByteArray("dash"));
    EXPECT_EQ(archive->read(entry(*archive, QStringLiteral("*?[w].gpx"))).bytes, QByteArray("wild"));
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

    const auto lie = archive->read(entry(*archive, QStringLiteral("liar.gpx")));
    EXPECT_EQ(lie.error, QStringLiteral("it inflates to more than the archive declares"));
    EXPECT_TRUE(lie.bytes.isEmpty());
    EXPECT_LT(archive->inflated(), 1'000 + 256 * 1024 + 1); // stopped within one chunk of its declared size
    const auto big = archive->read(entry(*archive, QStringLiteral("big.gpx")));
    EXPECT_EQ(big.error, QStringLiteral("larger than 60000 bytes when unpacked")); // refused by its declared size
    EXPECT_EQ(archive->read(entry(*archive, QStringLiteral("honest.gpx"))).bytes.size(), 40'000);
    // The archive's cap counts every byte inflated so far, the liar's too.
    const auto more = archive->read(entry(*archive, QStringLiteral("more.gpx")));
    EXPECT_TRUE(more.archiveOverLimit);
    EXPECT_TRUE(more.error.has_value());
    EXPECT_LE(archive->inflated(), 1'000 + 256 * 1024 + 40'000 + 40'000);
}

// Cancelling stops an entry between two chunks of inflation, not at its end.
TEST_F(ZipArchiveTest, aCancelledReadStopsBetweenChunks)
{
    ZipWriter zip;
    zip.addEntry("zeros.gpx", ZipWriter::zeros(50'000'000));
    auto archive = open(zip.finish());
    ASSERT_TRUE(archive);
    int asked = 0;
    const auto cancelled = [&] { return ++asked > 3; };
    const auto read = archive->read(archive->entries().front(), cancelled);
    EXPECT_TRUE(read.cancelled);
    EXPECT_TRUE(read.bytes.isEmpty());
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
                if (read.bytes != QByteArray(1000 + int(i), char('a' + int(i) % 26))) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ZipArchiveTest, whatIsNotARegularZipFileIsRefusedWithAReason)
{
    EXPECT_EQ(ZipArchive::open(dir.filePath(QStringLiteral("missing.zip"))).error, QStringLiteral("No such file or directory"));
    EXPECT_EQ(ZipArchive::open(dir.path()).error, QStringLiteral("Not a regular file"));
    const auto broken = ZipArchive::open(write(QStringLiteral("b.zip"), QByteArray("PK\x03\x04 not a zip")));
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_TRUE(broken.error->startsWith(QStringLiteral("the archive could not be read: "))) << broken.error->toStdString();
}
