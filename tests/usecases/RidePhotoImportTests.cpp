// The photo import of one activity without a window: real image files on disk into a real store file, the
// order, the limit, the location suggestion, refused files, and what the store does not keep.
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "support/HeldDecodePool.h"
#include "support/PhotoFixture.h"
#include "usecases/RidePhotoImport.h"

namespace ridgeloom::test {
namespace {

using Answer = Expected<RidePhotoImport::Outcome, QString>;

// Adds to PhotoFixture a way to run one import to its end and a record of what the import signals
// along the way; added and refused keep growing across runs until cleared, so the refusal cases
// clear refused before each new listen.
class RidePhotoImportTest : public PhotoFixture {
protected:
    // Every import in these tests logs to the fixture's logger; a test that needs more, such as a
    // preview maker, changes the copy it gets back.
    RidePhotoImport::Options options()
    {
        RidePhotoImport::Options o;
        o.logger = &logger;
        return o;
    }

    // Starts the import; its answer lands in `answer`.
    static void start(RidePhotoImport& import, std::shared_ptr<PersistedRide> ride, QStringList paths,
                      std::optional<Answer>& answer)
    {
        // The lambda captures nothing and takes everything as parameters, because the lambda
        // object is destroyed after this call while the coroutine may still be suspended;
        // parameters live in the coroutine frame, and only i and out refer back to the caller's
        // objects, which must outlive the run. The returned task is not kept, so the tests depend
        // on the body still storing the answer later, which they wait for.
        [](RidePhotoImport& i, std::shared_ptr<PersistedRide> r, QStringList p, std::optional<Answer>& out) -> QCoro::Task<> {
            out = co_await i.run(std::move(r), std::move(p));
        }(import, std::move(ride), std::move(paths), answer);
    }

    // Runs the import to its end; what it told on the way is in `added` and `refused` when listened to.
    static Answer runAndWait(RidePhotoImport& import, std::shared_ptr<PersistedRide> ride, QStringList paths)
    {
        std::optional<Answer> answer;
        start(import, std::move(ride), std::move(paths), answer);
        // qWaitFor runs the event loop for up to 30 s; on timeout the failure is recorded and an
        // error answer is returned, so a caller's ASSERT_TRUE(answer) stops the test instead of
        // reading an empty optional.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
        return answer ? *answer : Answer(unexpected(QStringLiteral("no answer")));
    }

    // The connections have no context object, so they last as long as the import; listening twice
    // to one import would record every signal twice.
    void listen(RidePhotoImport& import)
    {
        QObject::connect(&import, &RidePhotoImport::photoAdded,
                         [this](const Uuid& id, const QImage& preview) { added.emplace_back(id, preview); });
        QObject::connect(&import, &RidePhotoImport::photoRefused, [this](const QString& message) { refused << message; });
    }

    std::vector<std::pair<Uuid, QImage>> added;
    QStringList refused;
};

// Tolerates lossy compression by summing the channel differences; for example (250,5,0) against
// red (255,0,0) gives 5+5+0=10, which counts as near, while 30 or more does not.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
}

// The answer follows the order of the paths: a.jpg and b.png carry no position, so c.jpg, the
// first one with a position, gives the suggestion, even though d.jpg carries one as well.
TEST_F(RidePhotoImportTest, storesPhotosInOrderAndSuggestsTheFirstPositionOnceSaved)
{
    const auto ride = addRide();
    RidePhotoImport::Options o = options();
    // With a preview maker set, each photoAdded carries an image decoded from that photo's own
    // stored thumbnail, which the loop below checks by size and colour.
    o.preview = [](QByteArrayView thumbnail) { return QImage::fromData(thumbnail); };
    RidePhotoImport import(store.context(), o);
    listen(import);
    const Answer answer = runAndWait(import, ride,
                                     {file("a.jpg", jpeg(Qt::red)), file("b.png", png(Qt::green)),
                                      file("c.jpg", jpegAt(Qt::blue)), file("d.jpg", jpegAt(Qt::yellow, true))});

    ASSERT_TRUE(answer) << answer.error().toStdString();
    EXPECT_EQ(answer->added, 4);
    EXPECT_FALSE(answer->notice);
    ASSERT_TRUE(answer->suggestedLocation) << "the first photo with a position, once";
    EXPECT_DOUBLE_EQ(answer->suggestedLocation->latitude, -33.5);
    EXPECT_DOUBLE_EQ(answer->suggestedLocation->longitude, -70.25);
    // With no pending changes left, the answer can only have come after the save.
    EXPECT_FALSE(store.context().hasChanges()) << "answered after the save";
    EXPECT_TRUE(refused.isEmpty());

    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    const auto photos = storedPhotos(ride);
    ASSERT_EQ(photos.size(), 4u);
    ASSERT_EQ(added.size(), 4u);
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(photos[i]->sortOrder(), int64_t(i));
        EXPECT_TRUE(near(centreColour(QByteArray::fromStdString(photos[i]->imageData()->bytes())), colours[i])) << i;
        QImage thumbnail;
        ASSERT_TRUE(thumbnail.loadFromData(QByteArray::fromStdString(photos[i]->thumbnailData()->bytes())));
        // Thumbnails are at most 256 pixels on their longer side, whatever the source size.
        EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 256);
        EXPECT_FALSE(photos[i]->caption());
        // Each was told as it was added, with the preview made from its own thumbnail.
        EXPECT_EQ(added[i].first, photos[i]->photoID()) << i;
        EXPECT_EQ(added[i].second.size(), thumbnail.size()) << i;
        EXPECT_TRUE(near(added[i].second.pixelColor(added[i].second.rect().center()), colours[i])) << i;
    }
    // The PNG has no position, so it stores no coordinates; only the jpegAt photos do.
    EXPECT_FALSE(photos[1]->latitude());
    EXPECT_DOUBLE_EQ(*photos[2]->latitude(), -33.5);
    EXPECT_DOUBLE_EQ(*photos[3]->longitude(), 70.25);
}

TEST_F(RidePhotoImportTest, aRideWithARouteIsNeverPlacedFromAPhoto)
{
    // With addRide(true) the photo is still stored, but no location is suggested.
    const auto ride = addRide(true);
    RidePhotoImport import(store.context(), options());
    const Answer answer = runAndWait(import, ride, {file("c.jpg", jpegAt(Qt::blue))});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->suggestedLocation);
    EXPECT_EQ(storedPhotos(ride).size(), 1u);
}

TEST_F(RidePhotoImportTest, limitAndOrders)
{
    struct Case {
        const char* name;
        std::vector<int64_t> stored;
        int picked;
        std::vector<int64_t> ordersAfter;
        std::optional<QString> notice;
    };
    std::vector<int64_t> eighteen;
    for (int i = 0; i < 18; ++i) eighteen.push_back(i);
    std::vector<int64_t> twenty = eighteen;
    twenty.insert(twenty.end(), {18, 19});
    // The first case needs orders 6 and 7, one past the highest stored order 5, not 2 and 3 from
    // the count of two; with 18 stored, only 2 of 5 fit under 20 and take orders 18 and 19; with
    // 20 stored, nothing is added and the notice still counts the picked file.
    const std::vector<Case> cases = {
        {"orders follow the highest, not the count", {0, 5}, 2, {0, 5, 6, 7}, std::nullopt},
        {"18 stored and 5 picked: two added, the rest said", eighteen, 5, twenty,
         QStringLiteral("Added 2 of 5 photos. Maximum of 20 photos per activity.")},
        {"20 stored: nothing added", twenty, 1, twenty,
         QStringLiteral("Added 0 of 1 photos. Maximum of 20 photos per activity.")},
    };
    for (const Case& c : cases) {
        const auto ride = addRide();
        addStoredPhotos(ride, c.stored);
        RidePhotoImport import(store.context(), options());
        QStringList paths;
        // Each picked file is a separate JPEG with its own red level, from 0 up in steps of 20.
        for (int i = 0; i < c.picked; ++i) paths << file(QStringLiteral("p%1.jpg").arg(i), jpeg(QColor(20 * i, 0, 0)));
        const Answer answer = runAndWait(import, ride, paths);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->notice, c.notice) << c.name;
        std::vector<int64_t> orders;
        for (const auto& p : storedPhotos(ride)) orders.push_back(p->sortOrder());
        EXPECT_EQ(orders, c.ordersAfter) << c.name;
        // The count the answer reports matches the new orders; in the second case that is 20 - 18
        // = 2.
        EXPECT_EQ(answer->added, int(c.ordersAfter.size() - c.stored.size())) << c.name;
    }
}

TEST_F(RidePhotoImportTest, refusedFilesNameTheFileAndStoreNothingOfThem)
{
    // resize lengthens the file without writing its bytes, so the 300,000,000-byte file takes no
    // disk space and is refused by its size, shown as 300.0 MB, before any decoding.
    const auto sparse = [this](const char* name, qint64 size) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(size));
        return path;
    };
    struct Case {
        const char* name;
        QString path;
        QString message;
    };
    // The start of a real PNG followed by filler bytes, so the header can be read but the image
    // data cannot.
    QByteArray corrupt = png(Qt::red).left(60);
    corrupt.append(QByteArray(300, '\x55'));
    const std::vector<Case> cases = {
        {"not an image", file("notes.jpg", "these are not pixels"),
         QStringLiteral("Could not process one of the photos: \u201Cnotes.jpg\u201D is not a readable image.")},
        {"corrupt", file("corrupt.png", corrupt),
         QStringLiteral("Could not process one of the photos: \u201Ccorrupt.png\u201D is not a readable image.")},
        {"truncated", file("cut.jpg", jpegAt(Qt::red).left(jpegAt(Qt::red).size() * 2 / 3)),
         QStringLiteral("Could not process one of the photos: \u201Ccut.jpg\u201D is incomplete.")},
        {"decompression bomb", file("bomb.png", decompressionBomb()),
         QStringLiteral("\u201Cbomb.png\u201D is too large to import (30000 \u00D7 30000 pixels).")},
        {"a file over the size limit (sparse: it takes no disk)", sparse("huge.jpg", 300'000'000),
         QStringLiteral("\u201Chuge.jpg\u201D is too large to import (300.0 MB).")},
        {"missing", dir.filePath(QStringLiteral("gone.jpg")),
         QStringLiteral("Could not read \u201Cgone.jpg\u201D: No such file or directory.")},
        // Opening a pipe would wait for a writer that never comes, and the photos after it would never be added.
        {"a pipe", fifo("pipe.jpg"), QStringLiteral("Could not read \u201Cpipe.jpg\u201D: Not a regular file.")},
        {"a folder", folder("album.jpg"), QStringLiteral("Could not read \u201Calbum.jpg\u201D: Not a regular file.")},
    };
    // Each case gets a new activity and a new import, so every good.jpg lands alone and the
    // earlier cases leave nothing behind in this one.
    for (const Case& c : cases) {
        const auto ride = addRide();
        RidePhotoImport import(store.context(), options());
        refused.clear();
        listen(import);
        // A refused file followed by a good one: the good one is stored, the refusal told.
        const Answer answer = runAndWait(import, ride, {c.path, file("good.jpg", jpeg(Qt::green))});
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->added, 1) << c.name;
        EXPECT_FALSE(answer->notice) << c.name;
        EXPECT_EQ(refused, QStringList{c.message}) << c.name;
        const auto photos = storedPhotos(ride);
        ASSERT_EQ(photos.size(), 1u) << c.name;
        // Order 0 for the good file shows that a refused file uses up no sort order.
        EXPECT_EQ(photos[0]->sortOrder(), 0) << c.name;
    }
}

// A photo the store refuses to add stops the import and says why; photos whose save fails leave the context
// again, and the answer is the save's failure.
TEST_F(RidePhotoImportTest, whatTheStoreDoesNotKeepIsTold)
{
    const auto ride = addRide();
    const auto writable = [&](bool yes) {
        ASSERT_TRUE(store.context().database().exec(yes ? "PRAGMA query_only = 0" : "PRAGMA query_only = 1"));
    };
    const QString reason = QStringLiteral("The activity store cannot be written.");
    RidePhotoImport import(store.context(), options());
    writable(false);
    // The first photo the store refuses ends the run: b.jpg is not tried, the answer still
    // succeeds, and the reason comes as a notice instead of an error.
    const Answer refusedAdd = runAndWait(import, ride, {file("a.jpg", jpeg(Qt::red)), file("b.jpg", jpeg(Qt::green))});
    ASSERT_TRUE(refusedAdd);
    EXPECT_EQ(refusedAdd->added, 0);
    EXPECT_EQ(refusedAdd->notice, QStringLiteral("The photo could not be added. ") + reason);
    EXPECT_TRUE(ride->photos().empty());

    writable(true);
    ASSERT_TRUE(runAndWait(import, ride, {file("c.jpg", jpeg(Qt::blue))})); // stored, with identifiers for more in hand
    writable(false);
    // Here adding succeeds but the save fails, so the answer is the save's error, and d.jpg and
    // e.jpg are taken out of the context again, leaving only c.jpg on the activity.
    const Answer unsaved = runAndWait(import, ride, {file("d.jpg", jpegAt(Qt::yellow)), file("e.jpg", jpeg(Qt::gray))});
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error(), QStringLiteral("The photos were not saved. ") + reason);
    EXPECT_EQ(ride->photos().size(), 1u);
    EXPECT_FALSE(store.context().hasChanges());
    writable(true);
    // A fresh fetch once writes are allowed again confirms that the file itself holds only the one
    // earlier photo.
    EXPECT_EQ(storedPhotos(ride).size(), 1u);
}

// The activity is looked up again once its files are prepared: one deleted meanwhile gets nothing.
TEST_F(RidePhotoImportTest, anActivityDeletedWhileItsFilesArePreparedGetsNothing)
{
    const auto ride = addRide();
    // The test depends on decoders holding back the preparation of files until release(), so the
    // deletion and save below happen between the start of the import and its second lookup of the
    // activity.
    HeldDecodePool decoders;
    RidePhotoImport import(store.context(), options());
    listen(import);
    std::optional<Answer> answer;
    start(import, ride, {file("a.jpg", jpegAt(Qt::red))}, answer);
    store.context().deleteModel(*ride);
    ASSERT_TRUE(store.context().save());
    decoders.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->added, 0);
    EXPECT_FALSE((*answer)->suggestedLocation);
    EXPECT_TRUE(added.empty());
    EXPECT_FALSE(store.context().hasChanges());
    // Counting every RidePhoto in the store, not just this activity's, shows that nothing was
    // stored anywhere.
    const auto count = store.context().fetchCount<RidePhoto>();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0);
}

} // namespace
} // namespace ridgeloom::test
