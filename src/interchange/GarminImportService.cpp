#include "interchange/GarminImportService.h"

#include "interchange/RideImportError.h"
#include "interchange/RideImportService.h"
#include "platform/json/JsonReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace ridgeloom::GarminImportService {

namespace {

// The folder's top-level entries (hidden ones included), or nothing when it cannot be listed.
std::optional<QFileInfoList> listTopLevel(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable()) return std::nullopt;
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::NoSort);
}

// The part of a file name after its last dot; empty for none, and for a name whose only dot leads it.
QString extensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return fileName.mid(dot + 1);
}

// A number member: its value, 0 for any other kind of value.
bool readNumber(JsonCursor& c, double& out)
{
    const char first = c.peek();
    if (first == '-' || (first >= '0' && first <= '9')) return c.readNumber(out);
    out = 0.0;
    return c.skipValue();
}

// A string member: its text, absent for any other kind of value.
bool readText(JsonCursor& c, std::optional<std::string>& out)
{
    if (c.peek() != '"') {
        out.reset();
        return c.skipValue();
    }
    std::string text;
    if (!c.readString(text)) return false;
    out = std::move(text);
    return true;
}

// The whole part of a number, when it fits the 64-bit range; 0 otherwise.
int64_t wholePart(double d)
{
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
}

// One summary object. A key that repeats counts by its last value.
bool readActivity(JsonCursor& c, GarminActivity& a)
{
    double id = 0, begin = 0, duration = 0, distance = 0, gain = 0;
    const bool ok = c.forEachMember([&](std::string_view key) {
        if (key == "activityId") return readNumber(c, id);
        if (key == "activityType") return readText(c, a.activityType);
        if (key == "beginTimestamp") return readNumber(c, begin);
        if (key == "duration") return readNumber(c, duration);
        if (key == "distance") return readNumber(c, distance);
        if (key == "elevationGain") return readNumber(c, gain);
        if (key == "avgHr") return readNumber(c, a.avgHR);
        if (key == "maxHr") return readNumber(c, a.maxHR);
        if (key == "calories") return readNumber(c, a.calories);
        if (key == "name") return readText(c, a.name);
        return c.skipValue();
    });
    a.activityId = wholePart(id);
    a.startTimestamp = Date::fromTimeIntervalSince1970(begin / 1000.0);
    a.duration = duration / 1000.0;
    a.distance = distance / 100.0;
    a.elevationGain = gain / 100.0;
    return ok;
}

} // namespace

// Read as it streams past, so memory follows the activities, not the document.
std::optional<std::vector<GarminActivity>> readSummaries(std::string_view text, size_t room, const Stop& stop)
{
    PeriodicStop stopEvery(stop);
    JsonCursor c(text);
    // Records can be large (a long name, many fields): the stop is also asked once this many bytes have been read
    // since it was last asked, so that the gap between two questions is bounded by bytes as well as by records.
    const char* askedAt = text.data();
    const auto stepRecord = [&] {
        if (size_t(c.position() - askedAt) >= summaryBytesBetweenChecks) {
            askedAt = c.position();
            stopEvery.check();
        }
        stopEvery.step();
    };
    std::vector<GarminActivity> activities;
    bool haveList = false, shapeOK = true;
    size_t index = 0;
    const bool ok = c.forEachElement([&] {
        if (c.peek() != '{') return false;
        if (index++ > 0) return c.skipValue();
        return c.forEachMember([&](std::string_view key) {
            if (key != "summarizedActivitiesExport") return c.skipValue();
            activities.clear();
            haveList = false;
            if (c.peek() != '[') return c.skipValue();
            bool allObjects = true;
            const bool read = c.forEachElement([&] {
                if (c.peek() != '{') {
                    allObjects = false;
                    return c.skipValue();
                }
                if (activities.size() >= room) {
                    shapeOK = false;
                    return false;
                }
                stepRecord();
                activities.emplace_back();
                return readActivity(c, activities.back());
            });
            haveList = read && allObjects;
            if (!allObjects) activities.clear();
            return read;
        });
    });
    if (!ok || !shapeOK || !c.atEnd() || index == 0 || !haveList) return std::nullopt;
    return activities;
}

namespace {

// Throws Stopped once `stop` says stop.
void readSummaryFile(const QString& path, std::vector<GarminActivity>& out, const Stop& stop)
{
    QByteArray bytes;
    try {
        bytes = RideImportService::readImportFile(path, maxSummaryFileSize, stop);
    } catch (const RideImportError&) {
        return;
    }
    const size_t room = out.size() < maxSummaries ? maxSummaries - out.size() : 0;
    auto activities = readSummaries(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), room, stop);
    if (!activities) return;
    out.insert(out.end(), std::make_move_iterator(activities->begin()), std::make_move_iterator(activities->end()));
}

} // namespace

Folders locateFolders(const QString& exportFolder)
{
    const QString root = QDir(exportFolder).filePath(QStringLiteral("DI_CONNECT"));
    const QString fitness = QDir(root).filePath(QStringLiteral("DI-Connect-Fitness"));
    const QString uploaded = QDir(root).filePath(QStringLiteral("DI-Connect-Uploaded-Files"));
    Folders folders;
    if (QFileInfo::exists(fitness)) folders.fitness = fitness;
    if (QFileInfo::exists(uploaded)) folders.uploadedFiles = uploaded;
    return folders;
}

std::vector<QString> uploadedArchives(const QString& uploadedFilesFolder)
{
    const auto entries = listTopLevel(uploadedFilesFolder);
    if (!entries) return {};
    // UTF-8 bytes of the NFC form compare in code-point order.
    std::vector<std::pair<QByteArray, QString>> archives;
    for (const QFileInfo& entry : *entries) {
        if (extensionOf(entry.fileName()).toLower() != QLatin1String("zip")) continue;
        archives.emplace_back(entry.fileName().normalized(QString::NormalizationForm_C).toUtf8(),
                              entry.filePath());
    }
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QString> out;
    out.reserve(archives.size());
    for (auto& a : archives) out.push_back(std::move(a.second));
    return out;
}

Expected<std::vector<GarminActivity>, Stopped> loadSummaries(const QString& fitnessFolder, const Stop& stop)
{
    const auto entries = listTopLevel(fitnessFolder);
    if (!entries) return std::vector<GarminActivity>();
    std::vector<GarminActivity> out;
    try {
        for (const QFileInfo& entry : *entries) {
            const QString name = entry.fileName();
            if (!name.contains(QLatin1String("summarizedActivities")) || extensionOf(name) != QLatin1String("json"))
                continue;
            if (stop()) throw Stopped();
            readSummaryFile(entry.filePath(), out, stop);
        }
    } catch (const Stopped& stopped) {
        return unexpected(stopped);
    }
    return out;
}

ActivityType activityType(const std::optional<std::string>& key)
{
    if (!key) return ActivityType::other;
    const std::string lower = QString::fromStdString(*key).toLower().toStdString();
    static const std::pair<std::string_view, ActivityType::Value> map[] = {
        {"running", ActivityType::running},
        {"treadmill_running", ActivityType::treadmill},
        {"cycling", ActivityType::cycling},
        {"mountain_biking", ActivityType::mountainBiking},
        {"trail_running", ActivityType::trailRunning},
        {"walking", ActivityType::walking},
        {"hiking", ActivityType::hiking},
        {"lap_swimming", ActivityType::swimming},
        {"open_water_swimming", ActivityType::swimming},
        {"indoor_cardio", ActivityType::other},
    };
    for (const auto& [garmin, type] : map)
        if (garmin == lower) return type;
    return ActivityType::other;
}

} // namespace ridgeloom::GarminImportService
