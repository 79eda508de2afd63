#include "interchange/GarminImportService.h"

#include "platform/json/JsonReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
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

double number(const JsonValue& object, std::string_view key)
{
    const JsonValue* v = object.member(key);
    if (!v) return 0.0;
    return v->number().value_or(0.0);
}

std::optional<std::string> text(const JsonValue& object, std::string_view key)
{
    const JsonValue* v = object.member(key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

int64_t integer(const JsonValue& object, std::string_view key)
{
    const double d = number(object, key);
    // The whole part, when it fits the 64-bit range.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return 0;
    return static_cast<int64_t>(d);
}

GarminActivity activityFrom(const JsonValue& object)
{
    GarminActivity a;
    a.activityId = integer(object, "activityId");
    a.activityType = text(object, "activityType");
    a.startTimestamp = Date::fromTimeIntervalSince1970(number(object, "beginTimestamp") / 1000.0);
    a.duration = number(object, "duration") / 1000.0;
    a.distance = number(object, "distance") / 100.0;
    a.elevationGain = number(object, "elevationGain") / 100.0;
    a.avgHR = number(object, "avgHr");
    a.maxHR = number(object, "maxHr");
    a.calories = number(object, "calories");
    a.name = text(object, "name");
    return a;
}

bool allObjects(const std::vector<JsonValue>& values)
{
    return std::all_of(values.begin(), values.end(),
                       [](const JsonValue& v) { return v.type() == JsonValue::Type::object; });
}

void readSummaryFile(const QString& path, std::vector<GarminActivity>& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    const auto document = JsonValue::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!document) return;
    const auto* outer = document->array();
    if (!outer || outer->empty() || !allObjects(*outer)) return;
    const JsonValue* activities = outer->front().member("summarizedActivitiesExport");
    if (!activities || !activities->array() || !allObjects(*activities->array())) return;
    for (const JsonValue& object : *activities->array()) out.push_back(activityFrom(object));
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

std::vector<GarminActivity> loadSummaries(const QString& fitnessFolder)
{
    const auto entries = listTopLevel(fitnessFolder);
    if (!entries) return {};
    std::vector<GarminActivity> out;
    for (const QFileInfo& entry : *entries) {
        const QString name = entry.fileName();
        if (!name.contains(QLatin1String("summarizedActivities")) || extensionOf(name) != QLatin1String("json"))
            continue;
        readSummaryFile(entry.filePath(), out);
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
