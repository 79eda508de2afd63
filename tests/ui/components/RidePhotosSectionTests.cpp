// The photos of an activity: import from real image files into a real store file, the limit, the order,
// the location suggestion, refused files, delete with its confirmation, the strip and the viewer.
#include <QFileDialog>
#include <QDir>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <numeric>
#include <sys/stat.h>
#include <zlib.h>

#include <qcoro/qcorotask.h>

#include "diagnostics/PersistentLogger.h"
#include "interchange/ExifWriter.h"
#include "store/StoreTestSupport.h"
#include "platform/defaults/RememberedFolders.h"
#include "support/LayoutCheck.h"
#include "platform/defaults/UserDefaults.h"
#include "ui/components/RidePhotosSection.h"

namespace ridgeloom::test {
namespace {

// Runs the event loop until `done` holds or five seconds pass.
template <class Condition>
bool waitFor(Condition done)
{
    return QTest::qWaitFor(done, 30000);
}

class PhotosFixture : public ::testing::Test {
protected:
    PhotosFixture() : logger(PersistentLogger::Environment{dir.filePath(QStringLiteral("Logs"))}) {}

    RidePhotosModel::Options modelOptions()
    {
        RidePhotosModel::Options o;
        o.logger = &logger;
        return o;
    }

    std::shared_ptr<PersistedRide> addRide(bool withRoute = false)
    {
        auto ride = std::make_shared<PersistedRide>();
        ride->setDate(Date(818867045.0));
        if (withRoute) ride->setRoutePoints({RoutePoint{Uuid::random(), 47.5, 7.6, 300.0, Date(818867045.0)}});
        EXPECT_TRUE(store.context().insert(ride));
        EXPECT_TRUE(store.context().save());
        return ride;
    }

    // Stores `count` photos with the given orders (0, 1, 2… when none are given).
    void addStoredPhotos(const std::shared_ptr<PersistedRide>& ride, std::vector<int64_t> orders)
    {
        for (int64_t order : orders) {
            auto photo = std::make_shared<RidePhoto>(data::Blob(jpeg(Qt::gray).toStdString()),
                                                     data::Blob(jpeg(Qt::gray, 32, 24).toStdString()), std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt, order);
            ASSERT_TRUE(store.context().insert(photo));
            photo->setRide(ride);
        }
        EXPECT_TRUE(store.context().save());
    }

    static QByteArray encoded(const QImage& image, const char* format)
    {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        EXPECT_TRUE(writer.write(image));
        return out;
    }
    static QByteArray jpeg(QColor color, int w = 320, int h = 240)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return encoded(image, "jpeg");
    }
    static QByteArray png(QColor color, int w = 200, int h = 300)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        return encoded(image, "png");
    }
    // A JPEG placed at 33°30' S, 70°15' W (or north-east when `north`).
    static QByteArray jpegAt(QColor color, bool north = false)
    {
        return Exif()
            .degrees(EXIF_TAG_GPS_LATITUDE, 33, 30, 0)
            .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF, north ? "N" : "S")
            .degrees(EXIF_TAG_GPS_LONGITUDE, 70, 15, 0)
            .ascii(EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF, north ? "E" : "W")
            .insertInto(jpeg(color));
    }
    // A PNG that claims 30000 × 30000 pixels: 3.4 GB once decoded, a few hundred bytes on disk.
    static QByteArray decompressionBomb()
    {
        const auto chunk = [](const char* type, const QByteArray& data) {
            QByteArray c;
            const quint32 n = quint32(data.size());
            c.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
            const QByteArray body = QByteArray(type, 4) + data;
            c.append(body);
            const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
            c.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
            return c;
        };
        QByteArray ihdr;
        for (quint32 side : {30000u, 30000u})
            ihdr.append(char(side >> 24)).append(char(side >> 16)).append(char(side >> 8)).append(char(side));
        ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGB
        QByteArray zeros(4096, '\0');
        QByteArray idat(int(compressBound(uLong(zeros.size()))), '\0');
        uLongf size = uLongf(idat.size());
        compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(zeros.constData()),
                 uLong(zeros.size()));
        idat.truncate(int(size));
        return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", {});
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QString fifo(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }
    QString folder(const QString& name)
    {
        EXPECT_TRUE(QDir(dir.path()).mkdir(name));
        return dir.filePath(name);
    }

    // Imports `paths` and waits until the import has finished.
    static void importAndWait(RidePhotosModel& model, const QStringList& paths)
    {
        bool finished = false;
        [](RidePhotosModel& m, QStringList p, bool& done) -> QCoro::Task<> {
            co_await m.importPhotos(std::move(p));
            done = true;
        }(model, paths, finished);
        ASSERT_TRUE(waitFor([&] { return finished; }));
    }

    // The photos of the ride as stored, read through a freshly opened store.
    std::vector<std::shared_ptr<RidePhoto>> storedPhotos(const std::shared_ptr<PersistedRide>& ride)
    {
        const Uuid rideID = ride->rideID();
        store.open();
        data::FetchDescriptor<PersistedRide> d;
        d.predicate = PersistedRide::Attr::rideID == rideID;
        auto rides = store.context().fetch(d);
        EXPECT_TRUE(rides && rides->size() == 1);
        return rides && !rides->empty() ? (*rides)[0]->sortedPhotos() : std::vector<std::shared_ptr<RidePhoto>>{};
    }

    static QColor centreColour(const QByteArray& jpegBytes)
    {
        QImage image;
        image.loadFromData(jpegBytes);
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    QTemporaryDir dir;
    StoreFile store;
    PersistentLogger logger;
};

// ---- zoom ----

TEST(PhotoZoom, pinchWheelKeysFitAndActualSize)
{
    struct Case {
        const char* name;
        std::function<void(PhotoZoom&)> act;
        double scale;
    };
    const std::vector<Case> cases = {
        {"pinch reaching 7 shows 5", [](PhotoZoom& z) { z.pinchChanged(7); }, 5.0},
        {"pinch below 1 stays at 1", [](PhotoZoom& z) { z.pinchChanged(0.4); }, 1.0},
        {"pinch ended at 1.04 goes back", [](PhotoZoom& z) { z.pinchChanged(1.04), z.pinchEnded(); }, 1.0},
        {"pinch ended at 1.2 stays", [](PhotoZoom& z) { z.pinchChanged(1.2), z.pinchEnded(); }, 1.2},
        {"a new pinch starts from its own magnification",
         [](PhotoZoom& z) { z.pinchChanged(3), z.pinchEnded(), z.pinchChanged(1.5); }, 1.5},
        {"two wheel notches", [](PhotoZoom& z) { z.zoomBy(2, 2.0); }, 1.5625},
        {"wheel stops at 5", [](PhotoZoom& z) { z.zoomBy(20, 2.0); }, 5.0},
        {"wheel reaches the actual size above 5", [](PhotoZoom& z) { z.zoomBy(20, 6.4); }, 6.4},
        {"zoom out stops at the fitted size", [](PhotoZoom& z) { z.zoomBy(2, 2.0), z.zoomBy(-5, 2.0); }, 1.0},
        {"fit", [](PhotoZoom& z) { z.zoomBy(3, 2.0), z.fit(); }, 1.0},
        {"actual size", [](PhotoZoom& z) { z.actualSize(2.5); }, 2.5},
    };
    for (const Case& c : cases) {
        PhotoZoom zoom;
        c.act(zoom);
        EXPECT_DOUBLE_EQ(zoom.scale, c.scale) << c.name;
    }
    // 2048 × 1536 fitted into 512 × 512 is shown at a quarter: one pixel per pixel at 4×, at 2× on a 2× screen.
    EXPECT_DOUBLE_EQ(PhotoZoom::actualSizeScale({2048, 1536}, {512, 512}), 4.0);
    EXPECT_DOUBLE_EQ(PhotoZoom::actualSizeScale({2048, 1536}, {512, 512}, 2.0), 2.0);
}

// ---- import ----

TEST_F(PhotosFixture, importStoresPhotosInOrderAndSuggestsTheFirstPositionOnceAfterTheSave)
{
    const auto ride = addRide();
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    std::vector<std::pair<double, double>> suggestions;
    int64_t storedWhenSuggested = -1;
    model.onLocationSuggested = [&](const data::PersistentIdentifier& id, double lat, double lon) {
        EXPECT_EQ(id, ride->persistentModelID());
        suggestions.emplace_back(lat, lon);
        storedWhenSuggested = store.context().hasChanges() ? -1 : 1;
    };
    importAndWait(model, {file("a.jpg", jpeg(Qt::red)), file("b.png", png(Qt::green)),
                          file("c.jpg", jpegAt(Qt::blue)), file("d.jpg", jpegAt(Qt::yellow, true))});

    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_DOUBLE_EQ(suggestions[0].first, -33.5);
    EXPECT_DOUBLE_EQ(suggestions[0].second, -70.25);
    EXPECT_EQ(storedWhenSuggested, 1) << "the suggestion comes after the save";
    EXPECT_FALSE(model.importing());
    EXPECT_FALSE(model.importError());

    const auto photos = storedPhotos(ride);
    ASSERT_EQ(photos.size(), 4u);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(photos[i]->sortOrder(), int64_t(i));
        const QColor c = centreColour(QByteArray::fromStdString(photos[i]->imageData()->bytes()));
        EXPECT_LT(std::abs(c.red() - colours[i].red()) + std::abs(c.green() - colours[i].green()) +
                      std::abs(c.blue() - colours[i].blue()),
                  30)
            << i;
        QImage thumbnail;
        ASSERT_TRUE(thumbnail.loadFromData(QByteArray::fromStdString(photos[i]->thumbnailData()->bytes())));
        EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), 256);
        EXPECT_FALSE(photos[i]->caption());
    }
    EXPECT_FALSE(photos[1]->latitude());
    EXPECT_DOUBLE_EQ(*photos[2]->latitude(), -33.5);
    EXPECT_DOUBLE_EQ(*photos[3]->longitude(), 70.25);
}

TEST_F(PhotosFixture, aRideWithARouteIsNeverPlacedFromAPhoto)
{
    const auto ride = addRide(true);
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    int calls = 0;
    model.onLocationSuggested = [&](const data::PersistentIdentifier&, double, double) { ++calls; };
    importAndWait(model, {file("c.jpg", jpegAt(Qt::blue))});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(storedPhotos(ride).size(), 1u);
}

TEST_F(PhotosFixture, limitAndOrders)
{
    struct Case {
        const char* name;
        std::vector<int64_t> stored;
        int picked;
        std::vector<int64_t> ordersAfter;
        std::optional<QString> message;
    };
    std::vector<int64_t> eighteen;
    for (int i = 0; i < 18; ++i) eighteen.push_back(i);
    std::vector<int64_t> twenty = eighteen;
    twenty.insert(twenty.end(), {18, 19});
    const std::vector<Case> cases = {
        {"orders follow the highest, not the count", {0, 5}, 2, {0, 5, 6, 7}, std::nullopt},
        {"18 stored and 5 picked: two added, the rest said", eighteen, 5, twenty,
         QStringLiteral("Added 2 of 5 photos. Maximum of 20 photos per activity.")},
    };
    for (const Case& c : cases) {
        const auto ride = addRide();
        addStoredPhotos(ride, c.stored);
        RidePhotosModel model(store.context(), modelOptions());
        model.setRide(ride);
        QStringList paths;
        for (int i = 0; i < c.picked; ++i) paths << file(QStringLiteral("p%1.jpg").arg(i), jpeg(QColor(20 * i, 0, 0)));
        importAndWait(model, paths);
        EXPECT_EQ(model.importError(), c.message) << c.name;
        std::vector<int64_t> orders;
        for (const auto& p : storedPhotos(ride)) orders.push_back(p->sortOrder());
        EXPECT_EQ(orders, c.ordersAfter) << c.name;
    }
}

TEST_F(PhotosFixture, limitShowsTheCaptionAndHidesTheAddTile)
{
    struct Case {
        int stored;
        bool addTile;
        int pickerLimit;
        bool caption;
    };
    for (const Case c : {Case{0, true, 20, false}, Case{19, true, 1, false}, Case{20, false, 1, true}}) {
        const auto ride = addRide();
        std::vector<int64_t> orders;
        for (int i = 0; i < c.stored; ++i) orders.push_back(i);
        addStoredPhotos(ride, orders);
        RidePhotosModel model(store.context(), modelOptions());
        model.setRide(ride);
        EXPECT_EQ(model.showsAddTile(), c.addTile) << c.stored;
        EXPECT_EQ(model.pickerLimit(), c.pickerLimit) << c.stored;
        EXPECT_EQ(model.maximumCaption().has_value(), c.caption) << c.stored;
        if (c.caption) EXPECT_EQ(*model.maximumCaption(), QStringLiteral("Maximum of 20 photos per activity."));
    }
}

TEST_F(PhotosFixture, aFullActivityShowsTheCaptionAndSaysThatNothingWasAdded)
{
    const auto ride = addRide();
    std::vector<int64_t> orders;
    for (int i = 0; i < 20; ++i) orders.push_back(i);
    addStoredPhotos(ride, orders);
    RidePhotosSection::Options options;
    options.model = modelOptions();
    options.picker = [&](QWidget*, int, std::function<void(QStringList)> done) { done({file("x.jpg", jpeg(Qt::red))}); };
    RidePhotosSection section(store.context(), options);
    section.resize(300, 190);
    section.show();
    section.setRide(ride);
    EXPECT_TRUE(section.strip()->addTileRect().isEmpty());
    section.addPhotos();
    ASSERT_TRUE(waitFor([&] { return !section.model().importing() && section.errorLabel()->isVisible(); }));
    EXPECT_EQ(section.errorLabel()->text(), QStringLiteral("Added 0 of 1 photos. Maximum of 20 photos per activity."));
    EXPECT_TRUE(section.maximumLabel()->isVisible());
    EXPECT_EQ(section.maximumLabel()->text(), QStringLiteral("Maximum of 20 photos per activity."));
    EXPECT_EQ(storedPhotos(ride).size(), 20u);
    QApplication::processEvents();
    section.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-full.png"));
}

TEST_F(PhotosFixture, aFileNameWithMarkupShowsAsItsLetters)
{
    const auto ride = addRide();
    const QString name = QStringLiteral("<h1><font color=red>Summit</font>.jpg");
    RidePhotosSection::Options options;
    options.model = modelOptions();
    const QString path = file(QStringLiteral("summit.jpg"), "not pixels");
    const QString marked = dir.filePath(name.toLower().replace(QLatin1Char('/'), QLatin1Char('_')));
    ASSERT_TRUE(QFile::rename(path, marked));
    options.picker = [&](QWidget*, int, std::function<void(QStringList)> done) { done({marked}); };
    RidePhotosSection section(store.context(), options);
    section.resize(360, 220);
    section.show();
    section.setRide(ride);
    section.addPhotos();
    QLabel* label = section.errorLabel();
    ASSERT_TRUE(waitFor([&] { return !section.model().importing() && label->isVisible(); }));
    const QString expected = QStringLiteral("Could not process one of the photos: \u201C") + QFileInfo(marked).fileName() +
                             QStringLiteral("\u201D is not a readable image.");
    EXPECT_EQ(label->text(), expected);
    // Read as markup, the name would be a large heading in its own block: as letters it wraps like any caption.
    const int width = label->width();
    const QRect letters =
        label->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft, expected);
    EXPECT_LE(label->heightForWidth(width), letters.height() + 4);
    QApplication::processEvents();
    section.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-markup-name.png"));
}

TEST_F(PhotosFixture, refusedFilesNameTheFileAndStoreNothingOfThem)
{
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
    for (const Case& c : cases) {
        const auto ride = addRide();
        RidePhotosModel model(store.context(), modelOptions());
        model.setRide(ride);
        // A refused file followed by a good one: the good one is stored, the message stays.
        importAndWait(model, {c.path, file("good.jpg", jpeg(Qt::green))});
        EXPECT_EQ(model.importError(), c.message) << c.name;
        const auto photos = storedPhotos(ride);
        ASSERT_EQ(photos.size(), 1u) << c.name;
        EXPECT_EQ(photos[0]->sortOrder(), 0) << c.name;
    }
}

// ---- delete ----

TEST_F(PhotosFixture, deleteAsksFirstReturnNeverConfirmsAndAConfirmedDeleteClosesTheViewer)
{
    const auto ride = addRide();
    addStoredPhotos(ride, {0, 1, 2});
    RidePhotosSection::Options options;
    options.model = modelOptions();
    RidePhotosSection section(store.context(), options);
    section.resize(500, 160);
    section.show();
    section.setRide(ride);

    // Open the viewer on the second photo, ask to delete from it, cancel: the viewer stays on that page.
    QTest::mouseClick(section.strip(), Qt::LeftButton, {}, section.strip()->tileRect(1).center());
    ASSERT_TRUE(section.viewer());
    EXPECT_EQ(section.viewer()->currentIndex(), 1);
    section.viewer()->trashButton()->click();
    ASSERT_TRUE(section.deleteConfirmation());
    EXPECT_GE(section.deleteConfirmation()->width(), test::titleBarRoom(section.deleteConfirmation())); // a whole title
    EXPECT_EQ(section.model().pendingDelete(), section.model().photos()[1]);
    QTest::keyClick(section.deleteConfirmation(), Qt::Key_Return);
    EXPECT_TRUE(section.model().pendingDelete()) << "Return must not delete";
    section.deleteConfirmation()->cancelButton()->click();
    EXPECT_FALSE(section.model().pendingDelete());
    ASSERT_TRUE(section.viewer());
    EXPECT_EQ(section.viewer()->currentIndex(), 1);
    EXPECT_EQ(storedPhotos(ride).size(), 3u);
}

// A refused file's message belongs to that import: a delete made afterwards takes it away.
TEST_F(PhotosFixture, anImportMessageDoesNotOutliveALaterDelete)
{
    const auto ride = addRide();
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    importAndWait(model, {file("notes.jpg", "these are not pixels"), file("good.jpg", jpeg(Qt::green))});
    ASSERT_TRUE(model.importError());
    model.requestDelete(model.photos().front());
    model.confirmDelete();
    EXPECT_TRUE(storedPhotos(ride).empty());
    EXPECT_FALSE(model.importError());
}

// Photos the store does not keep leave the strip, and the strip says why: a photo refused when it is added,
// photos whose save fails, and a deletion whose save fails.
TEST_F(PhotosFixture, whatTheStoreDoesNotKeepIsToldInTheStrip)
{
    const auto ride = addRide();
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    const auto writable = [&](bool yes) {
        ASSERT_TRUE(store.context().database().exec(yes ? "PRAGMA query_only = 0" : "PRAGMA query_only = 1"));
    };
    const QString reason = QStringLiteral("The activity store cannot be written.");
    writable(false);
    importAndWait(model, {file("a.jpg", jpeg(Qt::red))});
    EXPECT_EQ(model.importError(), QStringLiteral("The photo could not be added. ") + reason);
    EXPECT_TRUE(model.photos().empty());

    writable(true);
    importAndWait(model, {file("b.jpg", jpeg(Qt::green))}); // stored, with identifiers for more in hand
    ASSERT_EQ(model.photos().size(), 1u);
    writable(false);
    importAndWait(model, {file("c.jpg", jpeg(Qt::blue))});
    EXPECT_EQ(model.importError(), QStringLiteral("The photos were not saved. ") + reason);
    EXPECT_EQ(model.photos().size(), 1u);
    EXPECT_FALSE(store.context().hasChanges());

    model.requestDelete(model.photos().front());
    model.confirmDelete();
    EXPECT_EQ(model.importError(), QStringLiteral("The deletion of the photo was not saved. ") + reason);
    writable(true);
    EXPECT_EQ(storedPhotos(ride).size(), 1u);
}

// Tiles are kept for the activity shown only: after browsing several, the cache holds the last one's.
TEST_F(PhotosFixture, tilesAreKeptForTheShownActivityOnly)
{
    RidePhotosModel model(store.context(), modelOptions());
    const auto tilesOf = [&](const std::shared_ptr<PersistedRide>& ride) {
        model.setRide(ride);
        const auto photos = model.photos();
        return waitFor([&] {
            bool all = true;
            for (const auto& p : photos) all = model.tile(*p).has_value() && all;
            return all;
        });
    };
    for (size_t count : {3u, 5u, 2u}) {
        const auto ride = addRide();
        std::vector<int64_t> orders(count);
        std::iota(orders.begin(), orders.end(), 0);
        addStoredPhotos(ride, orders);
        ASSERT_TRUE(tilesOf(ride));
        EXPECT_EQ(model.cachedTileCount(), count);
    }
}

// "Add Photos" opens in the folder photos were last added from, and remembers the one chosen now.
TEST_F(PhotosFixture, thePhotoDialogStartsInTheLastFolderUsed)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("holiday")));
    const QString holiday = dir.filePath(QStringLiteral("holiday"));
    RememberedFolders::remember(RememberedFolders::Use::photos, dir.path(), UserDefaults::shared());
    QWidget parent;
    std::optional<QStringList> picked;
    fileDialogPhotoPicker()(&parent, 20, [&](QStringList files) { picked = files; });
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(dir.path()).absolutePath());
    const QString chosen = file("holiday/beach.jpg", jpeg(Qt::blue));
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept, as its Open button does
    ASSERT_TRUE(picked);
    EXPECT_EQ(RememberedFolders::startFolder(RememberedFolders::Use::photos, UserDefaults::shared()), holiday);
}

TEST_F(PhotosFixture, confirmedDeleteRemovesTheRowAndClosesTheViewer)
{
    const auto ride = addRide();
    addStoredPhotos(ride, {0, 1, 2});
    const Uuid second = ride->sortedPhotos()[1]->photoID();
    RidePhotosSection::Options options;
    options.model = modelOptions();
    RidePhotosSection section(store.context(), options);
    section.show();
    section.setRide(ride);
    // Stored thumbnails become tiles off the GUI thread once the strip asks for them.
    section.strip()->repaint();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& p : section.model().photos())
            if (!section.model().tile(*p) || section.model().tile(*p)->isNull()) return false;
        return true;
    }));
    section.model().openViewer(1);
    ASSERT_TRUE(section.viewer());
    section.viewer()->trashButton()->click();
    section.deleteConfirmation()->destructiveButton()->click();
    EXPECT_FALSE(section.model().viewerIndex());
    QApplication::processEvents();
    EXPECT_FALSE(section.viewer());
    EXPECT_EQ(section.strip()->tileCount(), 2);

    // The corner button asks too.
    QTest::mouseClick(section.strip(), Qt::LeftButton, {}, section.strip()->deleteButtonRect(0).center());
    EXPECT_TRUE(section.model().pendingDelete());
    EXPECT_FALSE(section.model().viewerIndex());

    const auto photos = storedPhotos(ride);
    ASSERT_EQ(photos.size(), 2u);
    for (const auto& p : photos) EXPECT_NE(p->photoID(), second);
}

// ---- strip and viewer ----

TEST_F(PhotosFixture, stripShowsTilesInOrderAndAddsThroughThePicker)
{
    const auto ride = addRide();
    RidePhotosSection::Options options;
    options.model = modelOptions();
    int askedFor = -1;
    QStringList next = {file("a.jpg", jpeg(Qt::red)), file("b.png", png(Qt::blue))};
    options.picker = [&](QWidget*, int maxCount, std::function<void(QStringList)> done) {
        askedFor = maxCount;
        done(next);
    };
    RidePhotosSection section(store.context(), options);
    section.resize(420, 150);
    section.show();
    section.setRide(ride);
    EXPECT_EQ(section.strip()->tileCount(), 0);
    QTest::mouseClick(section.strip(), Qt::LeftButton, {}, section.strip()->addTileRect().center());
    EXPECT_EQ(askedFor, 20);
    ASSERT_TRUE(waitFor([&] { return !section.model().importing() && section.strip()->tileCount() == 2; }));

    // Tiles are ready without any decode at paint time; red before blue.
    for (const auto& photo : section.model().photos()) ASSERT_TRUE(section.model().tile(*photo));
    const QImage shot = section.grab().toImage();
    const QColor first = shot.pixelColor(section.strip()->mapTo(&section, section.strip()->tileRect(0).center()));
    const QColor second = shot.pixelColor(section.strip()->mapTo(&section, section.strip()->tileRect(1).center()));
    EXPECT_GT(first.red(), 200);
    EXPECT_GT(second.blue(), 200);
    shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-strip.png"));
    EXPECT_FALSE(section.errorLabel()->isVisible());
    EXPECT_FALSE(section.maximumLabel()->isVisible());
    const QString filter = imageNameFilter();
    for (const char* pattern : {"*.jpg", "*.jpeg", "*.png"}) EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
}

TEST_F(PhotosFixture, aPhotoWithoutThumbnailShowsThePlaceholderInTheStripAndItsImageInTheViewer)
{
    const auto ride = addRide();
    auto photo = std::make_shared<RidePhoto>(data::Blob(jpeg(Qt::red, 640, 480).toStdString()), std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(store.context().insert(photo));
    photo->setRide(ride);
    ASSERT_TRUE(store.context().save());
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    const auto tile = model.tile(*photo);
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->isNull());

    PhotoViewer viewer(model.photos(), 0);
    viewer.resize(600, 500);
    viewer.show();
    ASSERT_TRUE(waitFor([&] { return !viewer.page()->pixmap().isNull(); }));
    EXPECT_EQ(viewer.page()->pixmap().size(), QSize(640, 480));
    // Fitted: as tall as the page (it is wider than 4:3), black at the sides.
    const QImage shot = viewer.grab().toImage();
    const QRectF drawn = viewer.page()->imageRect();
    ASSERT_GT(viewer.page()->width() * 3, viewer.page()->height() * 4);
    EXPECT_NEAR(drawn.height(), viewer.page()->height(), 0.5);
    EXPECT_NEAR(drawn.width(), drawn.height() * 4 / 3, 0.5);
    const QPoint side = viewer.page()->mapTo(&viewer, QPoint(2, viewer.page()->height() / 2));
    EXPECT_EQ(shot.pixelColor(side).rgb(), QColor(Qt::black).rgb());
    shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-viewer-fitted.png"));
}

TEST_F(PhotosFixture, viewerPagesAndZooms)
{
    const auto ride = addRide();
    addStoredPhotos(ride, {0, 1, 2});
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    PhotoViewer viewer(model.photos(), 1);
    viewer.resize(600, 500);
    viewer.show();
    ASSERT_TRUE(waitFor([&] { return viewer.pageReady() && !viewer.page()->pixmap().isNull(); }));
    EXPECT_EQ(viewer.pageLabel()->text(), QStringLiteral("2 of 3"));

    ZoomableImage* page = viewer.page();
    const QRectF fitted = page->imageRect();
    QWheelEvent wheel(QPointF(page->rect().center()), page->mapToGlobal(QPointF(page->rect().center())), {},
                      {0, 240}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page, &wheel);
    EXPECT_DOUBLE_EQ(page->scale(), 1.5625);
    EXPECT_NEAR(page->imageRect().width(), fitted.width() * 1.5625, 0.01);
    EXPECT_EQ(page->imageRect().center(), fitted.center());
    QTest::keyClick(page, Qt::Key_0);
    EXPECT_DOUBLE_EQ(page->scale(), 1.0);
    QTest::keyClick(page, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(page->scale(), 1.25);
    QTest::keyClick(page, Qt::Key_1);
    EXPECT_DOUBLE_EQ(page->scale(), page->actualSizeScale());

    // A pinch on a touchpad: begin, magnify to 7 (shows 5), end.
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 0, page->rect().center(),
                              page->rect().center(), page->mapToGlobal(page->rect().center()), value, {});
        QApplication::sendEvent(page, &e);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 6.0);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);

    // Paging keeps each page's zoom; a new page starts fitted.
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_EQ(viewer.currentIndex(), 2);
    EXPECT_DOUBLE_EQ(page->scale(), 1.0);
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_EQ(viewer.currentIndex(), 2) << "no page after the last";
    QTest::keyClick(&viewer, Qt::Key_Left);
    EXPECT_EQ(viewer.currentIndex(), 1);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);
    ASSERT_TRUE(waitFor([&] { return viewer.pageReady(); }));
    viewer.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-viewer.png"));
}

} // namespace
} // namespace ridgeloom::test
