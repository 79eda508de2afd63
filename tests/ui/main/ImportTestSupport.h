#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <deque>
#include <optional>
#include <vector>

#include "interchange/FitEncoder.h"
#include "interchange/GzipSupport.h"
#include "platform/time/Date.h"
#include "ui/main/ActionDialogs.h"

namespace ridgeloom::test {

// Dialogs answered from a script; an exhausted script answers "Cancel". Every question is recorded.
class ScriptedDialogs : public ActionDialogs {
public:
    struct Question {
        QString kind, title, text;
    };

    std::deque<QStringList> files;
    std::deque<std::optional<QString>> folders, saveFiles;
    std::deque<std::optional<bool>> confirmations;
    std::deque<std::optional<int64_t>> choices;
    std::vector<Question> asked;
    std::vector<std::vector<std::pair<QString, int64_t>>> listsShown;

    QStringList chooseFiles(const QString& message, const QStringList&) override
    {
        asked.push_back({QStringLiteral("files"), {}, message});
        return pop(files, QStringList());
    }
    std::optional<QString> chooseFolder(const QString& message, const QString& prompt, FileUse) override
    {
        asked.push_back({QStringLiteral("folder"), prompt, message});
        return pop(folders, std::optional<QString>());
    }
    std::optional<QString> chooseSaveFile(const QString& name, const QString& message, const QStringList&) override
    {
        asked.push_back({QStringLiteral("save"), name, message});
        return pop(saveFiles, std::optional<QString>());
    }
    void showMessage(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("message"), title, text});
    }
    std::optional<bool> confirmWithOption(const QString& title, const QString& text, const QString& option,
                                          const QString&, const QString&) override
    {
        asked.push_back({QStringLiteral("confirm"), title, text + QStringLiteral(" [") + option + QLatin1Char(']')});
        return pop(confirmations, std::optional<bool>());
    }
    std::optional<int64_t> chooseFromList(const QString& title, const QString& text,
                                          const std::vector<std::pair<QString, int64_t>>& items, const QString&,
                                          const QString&) override
    {
        asked.push_back({QStringLiteral("list"), title, text});
        listsShown.push_back(items);
        return pop(choices, std::optional<int64_t>());
    }
    void notify(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("notify"), title, text});
    }

private:
    template <class T> static T pop(std::deque<T>& q, T cancelled)
    {
        if (q.empty()) return cancelled;
        T v = std::move(q.front());
        q.pop_front();
        return v;
    }
};

inline QByteArray utf8(const QString& s) { return s.toUtf8(); }

inline QString isoTime(Date d)
{
    return QDateTime::fromSecsSinceEpoch(qint64(d.timeIntervalSince1970()), QTimeZone::utc()).toString(Qt::ISODate);
}

// A GPX track starting at `start`, one point a minute for `minutes` minutes.
inline QByteArray gpxFile(Date start, int minutes = 30, double lat = 47.0)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                                 "<trk><trkseg>");
    for (int i = 0; i <= minutes; ++i)
        doc += QStringLiteral("<trkpt lat=\"") + QString::number(lat + i * 1e-3, 'f', 6) +
               QStringLiteral("\" lon=\"8.5\"><ele>400</ele><time>") + isoTime(start + i * 60.0) +
               QStringLiteral("</time></trkpt>");
    return utf8(doc + QStringLiteral("</trkseg></trk></gpx>\n"));
}

inline QByteArray tcxFile(Date start, int minutes = 30)
{
    QString doc = QStringLiteral("<?xml version=\"1.0\"?><TrainingCenterDatabase "
                                 "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"><Activities>"
                                 "<Activity Sport=\"Running\"><Lap><Track>");
    for (int i = 0; i <= minutes; ++i)
        doc += QStringLiteral("<Trackpoint><Time>") + isoTime(start + i * 60.0) +
               QStringLiteral("</Time><Position><LatitudeDegrees>") + QString::number(46.0 + i * 1e-3, 'f', 6) +
               QStringLiteral("</LatitudeDegrees><LongitudeDegrees>7</LongitudeDegrees></Position></Trackpoint>");
    return utf8(doc + QStringLiteral("</Track></Lap></Activity></Activities></TrainingCenterDatabase>"));
}

inline QByteArray fitFile(Date start, int minutes = 30)
{
    using namespace testsupport;
    FitEncoder enc;
    enc.define(0, fit::record, {fit::timestamp, fit::positionLat, fit::positionLong});
    const double toSemicircles = 2147483648.0 / 180.0;
    const auto fitStart = uint32_t(start.timeIntervalSince1970() - 631065600.0);
    for (int i = 0; i <= minutes; ++i)
        enc.data(0, {fitStart + uint32_t(i * 60), uint32_t(int32_t((45.0 + i * 1e-3) * toSemicircles)),
                     uint32_t(int32_t(7.0 * toSemicircles))});
    return enc.file();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << path.toStdString();
}

// A ZIP of everything under `folder` (symbolic links stored as links), made by the zip program.
inline void makeZip(const QString& folder, const QString& zipPath)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setStandardInputFile(QProcess::nullDevice());
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zipPath,
                                               QStringLiteral(".")});
    if (!zip.waitForFinished(30000) || zip.exitCode() != 0) ADD_FAILURE() << "zip failed for " << zipPath.toStdString();
}

} // namespace ridgeloom::test
