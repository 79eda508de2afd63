// The photos section of an activity: what the strip shows of an import (its tiles, its message, the limit
// caption), delete with its confirmation, and the viewer; against real image files and a real store file. The
// import's own rules are tested without a window in tests/usecases/RidePhotoImportTests.cpp.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <numeric>

#include <qcoro/qcorotask.h>

#include "platform/defaults/RememberedFolders.h"
#include "platform/defaults/UserDefaults.h"
#include "support/LayoutCheck.h"
#include "support/PhotoFixture.h"
#include "ui/components/RidePhotosSection.h"

namespace ridgeloom::test {
namespace {

// Runs the event loop until `done` holds or five seconds pass.
template <class Condition>
bool waitFor(Condition done)
{
    return QTest::qWaitFor(done, 30000);
}

class PhotosFixture : public PhotoFixture {
protected:
    // Every model in these tests logs to the fixture's logger.
    RidePhotosModel::Options modelOptions()
    {
        RidePhotosModel::Options o;
        o.logger = &logger;
        return o;
    }

    // Imports `paths` and waits until the import has finished.
    static void importAndWait(RidePhotosModel& model, const QStringList& paths)
    {
        // The coroutine lambda's task is started and not awaited; waitFor spins the event loop
        // until its last line sets the flag, and the paths are passed by value so they live in the
        // coroutine's own frame.
        bool finished = false;
        [](RidePhotosModel& m, QStringList p, bool& done) -> QCoro::Task<> {
            co_await m.importPhotos(std::move(p));
            done = true;
        }(model, paths, finished);
        ASSERT_TRUE(waitFor([&] { return finished; }));
    }
};

// ---- zoom ----

TEST(PhotoZoom, pinchWheelKeysFitAndActualSize)
{
    struct Case {
        const char* name;
        std::function<void(PhotoZoom&)> act;
        double scale;
    };
    // Each case starts from a fresh PhotoZoom at the fitted scale 1: pinches clamp between 1 and
    // 5, an ended pinch close to 1 returns to it (1.04 does, 1.2 stays), and after a pinch ended
    // at 3 a new pinch of 1.5 gives 1.5, not 3 × 1.5.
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
    // Each wheel notch multiplies by 1.25, so two give 1.5625; zoomBy's second argument is the
    // actual-size scale, which raises the upper limit only when above 5, so twenty notches stop at
    // 5 with 2.0 but at 6.4 with 6.4, and zooming out stops at 1.
    for (const Case& c : cases) {
        PhotoZoom zoom;
        c.act(zoom);
        // The case name identifies a failing row, since the loop has no scoped trace.
        EXPECT_DOUBLE_EQ(zoom.scale, c.scale) << c.name;
    }
    // 2048 × 1536 fitted into 512 × 512 is shown at a quarter: one pixel per pixel at 4×, at 2× on a 2× screen.
    EXPECT_DOUBLE_EQ(PhotoZoom::actualSizeScale({2048, 1536}, {512, 512}), 4.0);
    // The fit ratio is the larger of 2048 / 512 = 4 and 1536 / 512 = 3; at a device pixel ratio of
    // 2 the actual size needs half of it.
    EXPECT_DOUBLE_EQ(PhotoZoom::actualSizeScale({2048, 1536}, {512, 512}, 2.0), 2.0);
}

// ---- import ----

TEST_F(PhotosFixture, limitShowsTheCaptionAndHidesTheAddTile)
{
    struct Case {
        int stored;
        bool addTile;
        int pickerLimit;
        bool caption;
    };
    // A fresh ride per row: empty, one below the limit, and at the limit of 20. The picker is
    // offered the room left, 20 − 19 = 1, and still 1 when full, where the add tile is gone and
    // the caption shows instead.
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
        if (c.caption) {
            EXPECT_EQ(*model.maximumCaption(), QStringLiteral("Maximum of 20 photos per activity."));
        }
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
    // The picker calls back at once with one red JPEG, without showing a dialog.
    options.picker = [&](QWidget*, int, std::function<void(QStringList)> done) { done({file("x.jpg", jpeg(Qt::red))}); };
    RidePhotosSection section(store.context(), options);
    section.resize(300, 190);
    section.show();
    section.setRide(ride);
    // A full activity has no add tile, so its rectangle is empty.
    EXPECT_TRUE(section.strip()->addTileRect().isEmpty());
    // addPhotos is called directly since there is no tile to click.
    section.addPhotos();
    // Waits until the import is done and its message is visible; nothing was added, so the store
    // keeps exactly 20.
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
    // The contents are not an image, so the import fails and names the file in its message.
    const QString path = file(QStringLiteral("summit.jpg"), "not pixels");
    // The name is lower-cased and any slash replaced, since a slash cannot appear in a file name;
    // the markup characters stay.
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
    // The name appears between curly quotes exactly as the file system reports it.
    const QString expected = QStringLiteral("Could not process one of the photos: \u201C") + QFileInfo(marked).fileName() +
                             QStringLiteral("\u201D is not a readable image.");
    EXPECT_EQ(label->text(), expected);
    // Read as markup, the name would be a large heading in its own block: as letters it wraps like any caption.
    const int width = label->width();
    // The height the message needs as plain wrapped text at the label's width; the label's own
    // height for that width may exceed it by at most 4 px.
    const QRect letters =
        label->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft, expected);
    EXPECT_LE(label->heightForWidth(width), letters.height() + 4);
    QApplication::processEvents();
    section.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-markup-name.png"));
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
    // A click on tile 1 opened the viewer at that index.
    ASSERT_TRUE(section.viewer());
    EXPECT_EQ(section.viewer()->currentIndex(), 1);
    section.viewer()->trashButton()->click();
    // The trash button only asks: a confirmation opens, at least as wide as its whole title needs.
    ASSERT_TRUE(section.deleteConfirmation());
    EXPECT_GE(section.deleteConfirmation()->width(), test::titleBarRoom(section.deleteConfirmation())); // a whole title
    // The pending photo is the one the viewer showed, index 1 of the model's list.
    EXPECT_EQ(section.model().pendingDelete(), section.model().photos()[1]);
    QTest::keyClick(section.deleteConfirmation(), Qt::Key_Return);
    EXPECT_TRUE(section.model().pendingDelete()) << "Return must not delete";
    // Cancelling clears the pending photo; the viewer stays on index 1 and all three stored photos
    // remain.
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
    // One text file and one green JPEG: the first is refused and sets importError, the second is
    // stored, so the list holds one photo.
    importAndWait(model, {file("notes.jpg", "these are not pixels"), file("good.jpg", jpeg(Qt::green))});
    ASSERT_TRUE(model.importError());
    model.requestDelete(model.photos().front());
    // Deleting that only photo empties the store and must also clear the earlier import's message.
    model.confirmDelete();
    EXPECT_TRUE(storedPhotos(ride).empty());
    EXPECT_FALSE(model.importError());
}

// Photos the store does not keep leave the strip, and the strip says why: photos whose save fails, and a
// deletion whose save fails, which is not saved yet and goes out with the next save that works.
TEST_F(PhotosFixture, whatTheStoreDoesNotKeepIsToldInTheStrip)
{
    const auto ride = addRide();
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    const auto writable = [&](bool yes) {
        ASSERT_TRUE(store.context().database().exec(yes ? "PRAGMA query_only = 0" : "PRAGMA query_only = 1"));
    };
    const QString reason = QStringLiteral("The activity store cannot be written.");
    importAndWait(model, {file("b.jpg", jpeg(Qt::green))}); // stored, with identifiers for more in hand
    ASSERT_EQ(model.photos().size(), 1u);
    writable(false);
    // With writes refused the save fails: the message gives the reason, the list still shows one
    // photo, and the context keeps no unsaved insert.
    importAndWait(model, {file("c.jpg", jpeg(Qt::blue))});
    EXPECT_EQ(model.importError(), QStringLiteral("The photos were not saved. ") + reason);
    EXPECT_EQ(model.photos().size(), 1u);
    EXPECT_FALSE(store.context().hasChanges());

    // A delete while writes are still refused cannot be saved; the message says it stays in the
    // session until a save works.
    model.requestDelete(model.photos().front());
    model.confirmDelete();
    EXPECT_EQ(model.importError(), QStringLiteral("The deletion of the photo is not saved yet: ") + reason +
                                       QStringLiteral(" It stays in this session and is saved with the next save that "
                                                      "works; if none works before Ridgeloom quits, it is lost."));
    writable(true);
    // Once writable, one explicit save carries the waiting deletion, and no stored photos remain.
    ASSERT_TRUE(store.context().save()); // the next save that works
    EXPECT_TRUE(storedPhotos(ride).empty());
}

// An activity that is gone shows no photos, whichever way it went: deleted by the person (its row kept) or
// taken from the store.
TEST_F(PhotosFixture, aDeletedActivityShowsNoPhotos)
{
    // Two ways an activity goes: a deletion date set on its row, which stays in the store, or the
    // row removed from the context.
    const std::function<void(data::ModelContext&, PersistedRide&)> deletions[] = {
        [](data::ModelContext&, PersistedRide& ride) { ride.setDeletedAt(Date(750'000'000.0)); },
        [](data::ModelContext& context, PersistedRide& ride) { context.deleteModel(ride); },
    };
    for (const auto& deleteRide : deletions) {
        const auto ride = addRide();
        addStoredPhotos(ride, {0, 1});
        RidePhotosModel model(store.context(), modelOptions());
        model.setRide(ride);
        ASSERT_EQ(model.photos().size(), 2u);
        // No setRide after the deletion: the model must notice the change on its own and report no
        // photos and a count of 0.
        deleteRide(store.context(), *ride);
        EXPECT_TRUE(model.photos().empty());
        EXPECT_EQ(model.photoCount(), 0);
    }
}

// Tiles are kept for the activity shown only: after browsing several, the cache holds the last one's.
TEST_F(PhotosFixture, tilesAreKeptForTheShownActivityOnly)
{
    // One model shared across rides, so its tile cache would grow if the tiles of earlier rides
    // were kept.
    RidePhotosModel model(store.context(), modelOptions());
    // Shows the ride and waits until every photo has a tile; tile() stands before the && so it is
    // called for every photo on each poll, not only up to the first missing one.
    const auto tilesOf = [&](const std::shared_ptr<PersistedRide>& ride) {
        model.setRide(ride);
        const auto photos = model.photos();
        return waitFor([&] {
            bool all = true;
            for (const auto& p : photos) all = model.tile(*p).has_value() && all;
            return all;
        });
    };
    // 3, then 5, then 2: after the five-photo ride the count must drop to 2, which a cache that
    // only grows would not do.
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
    // A holiday subfolder is made, and the outer folder is remembered as the one photos were last
    // added from.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("holiday")));
    const QString holiday = dir.filePath(QStringLiteral("holiday"));
    RememberedFolders::remember(RememberedFolders::Use::photos, dir.path(), UserDefaults::shared());
    QWidget parent;
    std::optional<QStringList> picked;
    // The picker opens a dialog parented to the widget and returns before any choice, so the test
    // can find that dialog and act on it.
    fileDialogPhotoPicker()(&parent, 20, [&](QStringList files) { picked = files; });
    auto* dialog = parent.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Paths are compared in absolute form, so the same folder written another way still matches.
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(dir.path()).absolutePath());
    const QString chosen = file("holiday/beach.jpg", jpeg(Qt::blue));
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept, as its Open button does
    ASSERT_TRUE(picked);
    // The remembered folder is now holiday, the folder of the chosen file, not the one the dialog
    // opened in.
    EXPECT_EQ(RememberedFolders::startFolder(RememberedFolders::Use::photos, UserDefaults::shared()), holiday);
}

TEST_F(PhotosFixture, confirmedDeleteRemovesTheRowAndClosesTheViewer)
{
    const auto ride = addRide();
    addStoredPhotos(ride, {0, 1, 2});
    // The second photo's identifier is taken before the delete, to check afterwards that exactly
    // that photo went.
    const Uuid second = ride->sortedPhotos()[1]->photoID();
    RidePhotosSection::Options options;
    options.model = modelOptions();
    RidePhotosSection section(store.context(), options);
    section.show();
    section.setRide(ride);
    // Stored thumbnails become tiles off the GUI thread once the strip asks for them.
    section.strip()->repaint();
    // Waits until each tile exists and is not null, so every tile came from a stored thumbnail
    // rather than the placeholder.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& p : section.model().photos())
            if (!section.model().tile(*p) || section.model().tile(*p)->isNull()) return false;
        return true;
    }));
    // The viewer is opened through the model here, not by a click.
    section.model().openViewer(1);
    ASSERT_TRUE(section.viewer());
    section.viewer()->trashButton()->click();
    // Confirming deletes and clears the viewer index at once; the viewer widget is gone only after
    // the event loop has run.
    section.deleteConfirmation()->destructiveButton()->click();
    EXPECT_FALSE(section.model().viewerIndex());
    QApplication::processEvents();
    EXPECT_FALSE(section.viewer());
    EXPECT_EQ(section.strip()->tileCount(), 2);

    // The corner button asks too.
    QTest::mouseClick(section.strip(), Qt::LeftButton, {}, section.strip()->deleteButtonRect(0).center());
    // The delete button in tile 0's corner asks for confirmation without opening the viewer.
    EXPECT_TRUE(section.model().pendingDelete());
    EXPECT_FALSE(section.model().viewerIndex());

    // The corner request is left unconfirmed, so two photos remain, neither of them the deleted
    // second one.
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
    // Stays −1 until the picker is called, so 20 shows the picker was offered the full room of an
    // empty activity.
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
    // A click on the add tile calls the picker, which returns both files at once.
    QTest::mouseClick(section.strip(), Qt::LeftButton, {}, section.strip()->addTileRect().center());
    EXPECT_EQ(askedFor, 20);
    ASSERT_TRUE(waitFor([&] { return !section.model().importing() && section.strip()->tileCount() == 2; }));

    // Tiles are ready without any decode at paint time; red before blue.
    for (const auto& photo : section.model().photos()) ASSERT_TRUE(section.model().tile(*photo));
    const QImage shot = section.grab().toImage();
    // Colours sampled at the tile centres: red first, blue second, the order the files were picked
    // in.
    const QColor first = shot.pixelColor(section.strip()->mapTo(&section, section.strip()->tileRect(0).center()));
    const QColor second = shot.pixelColor(section.strip()->mapTo(&section, section.strip()->tileRect(1).center()));
    EXPECT_GT(first.red(), 200);
    EXPECT_GT(second.blue(), 200);
    shot.save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-strip.png"));
    EXPECT_FALSE(section.errorLabel()->isVisible());
    EXPECT_FALSE(section.maximumLabel()->isVisible());
    // The file dialog's filter must accept each of these extensions.
    const QString filter = imageNameFilter();
    for (const char* pattern : {"*.jpg", "*.jpeg", "*.png"}) EXPECT_TRUE(filter.contains(QLatin1String(pattern))) << pattern;
}

TEST_F(PhotosFixture, aPhotoWithoutThumbnailShowsThePlaceholderInTheStripAndItsImageInTheViewer)
{
    const auto ride = addRide();
    // A photo with only its 640 × 480 image data, no thumbnail or other fields, and order 0; it is
    // inserted, attached to the ride and saved before the model reads it.
    auto photo = std::make_shared<RidePhoto>(data::Blob(jpeg(Qt::red, 640, 480).toStdString()), std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(store.context().insert(photo));
    photo->setRide(ride);
    ASSERT_TRUE(store.context().save());
    RidePhotosModel model(store.context(), modelOptions());
    model.setRide(ride);
    // The tile exists but is a null image, which the strip draws as the placeholder.
    const auto tile = model.tile(*photo);
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->isNull());

    // The viewer decodes the full image itself, so the wait ends once the page holds a pixmap of
    // the original size.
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
    // Two pixels in from the left edge at mid-height lies outside the fitted image, so it must be
    // black.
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
    // Opens on index 1; the label counts from 1, so it reads 2 of 3.
    PhotoViewer viewer(model.photos(), 1);
    viewer.resize(600, 500);
    viewer.show();
    ASSERT_TRUE(waitFor([&] { return viewer.pageReady() && !viewer.page()->pixmap().isNull(); }));
    EXPECT_EQ(viewer.pageLabel()->text(), QStringLiteral("2 of 3"));

    ZoomableImage* page = viewer.page();
    const QRectF fitted = page->imageRect();
    // An angle delta of 240 is two standard wheel notches of 120 each, giving 1.25² = 1.5625.
    QWheelEvent wheel(QPointF(page->rect().center()), page->mapToGlobal(QPointF(page->rect().center())), {},
                      {0, 240}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page, &wheel);
    EXPECT_DOUBLE_EQ(page->scale(), 1.5625);
    EXPECT_NEAR(page->imageRect().width(), fitted.width() * 1.5625, 0.01);
    // Zooming about the page centre keeps the image centre where it was.
    EXPECT_EQ(page->imageRect().center(), fitted.center());
    // Key 0 fits to 1.0, Plus adds one step to 1.25, and Key 1 jumps to the actual-size scale.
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
    // A gesture value of 6.0 on top of 1 is a magnification of 7, which the limit of 5 cuts.
    gesture(Qt::ZoomNativeGesture, 6.0);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);
    // Ending the pinch well above 1 keeps the scale at 5.
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);

    // Paging keeps each page's zoom; a new page starts fitted.
    QTest::keyClick(&viewer, Qt::Key_Right);
    // page still points at the one widget the viewer shows; after paging it reports the new page's
    // scale, 1.0 here and 5.0 again on returning to index 1.
    EXPECT_EQ(viewer.currentIndex(), 2);
    EXPECT_DOUBLE_EQ(page->scale(), 1.0);
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_EQ(viewer.currentIndex(), 2) << "no page after the last";
    QTest::keyClick(&viewer, Qt::Key_Left);
    EXPECT_EQ(viewer.currentIndex(), 1);
    EXPECT_DOUBLE_EQ(page->scale(), 5.0);
    // Waits for the page image before the screenshot.
    ASSERT_TRUE(waitFor([&] { return viewer.pageReady(); }));
    viewer.grab().save(QStringLiteral(RIDGELOOM_TEST_OUTPUT "/photos-viewer.png"));
}

} // namespace
} // namespace ridgeloom::test
