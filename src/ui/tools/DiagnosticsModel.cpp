#include "ui/tools/DiagnosticsModel.h"

#include "platform/json/Numbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>

namespace ridgeloom {

namespace {

int index(PersistentLogger::Platform p) { return static_cast<int>(p); }

} // namespace

DiagnosticsModel::DiagnosticsModel(PersistentLogger& logger, QObject* parent) : QObject(parent), logger_(logger)
{
    refreshCounts();
}

QString DiagnosticsModel::formatBytes(int64_t n)
{
    if (n <= 1023) return QString::number(n) + QStringLiteral(" Bytes");
    if (n < 1048576) return QString::number(n / 1024) + QStringLiteral(" KB");
    return QString::fromStdString(numbers::formatFixed(static_cast<double>(n) / 1048576.0, 1)) + QStringLiteral(" MB");
}

QString DiagnosticsModel::fileTitle(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    name.remove(QStringLiteral("session_"));
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return name;
}

QString DiagnosticsModel::fileSizeText(const QString& path)
{
    const QFileInfo info(path);
    return formatBytes(info.exists() ? info.size() : 0);
}

QString DiagnosticsModel::platformCaption(Platform platform)
{
    switch (platform) {
    // Nothing syncs or transfers logs on this platform: the folders hold what was put there.
    case Platform::iOS: return QStringLiteral("Logs from iPhone.");
    case Platform::watchOS: return QStringLiteral("Logs from Apple Watch.");
    case Platform::macOS: break;
    }
    return QStringLiteral("Logs from this computer.");
}

QString DiagnosticsModel::filterLines(const QString& content, const QString& filter)
{
    if (filter.isEmpty()) return content;
    QString out;
    const QStringView text(content);
    qsizetype start = 0;
    bool first = true, droppedAny = false;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        const QStringView line = text.mid(start, end - start);
        if (line.contains(filter, Qt::CaseInsensitive)) {
            if (!first) out += QLatin1Char('\n');
            out += line;
            first = false;
        } else if (!line.isEmpty()) {
            droppedAny = true;
        }
        start = end + 1;
    }
    // Every line kept: the text as it is, so what is shown need not change.
    return droppedAny || first ? out : content;
}

QString DiagnosticsModel::displayedText() const
{
    return filtered_.isEmpty() ? QStringLiteral("Empty log") : filtered_;
}

QString DiagnosticsModel::platformLabel(Platform platform) const
{
    static const char* names[] = {"iPhone", "Apple Watch", "Computer"};
    return QString::fromLatin1(names[index(platform)]) + QStringLiteral(" (") +
           QString::number(counts_[static_cast<size_t>(index(platform))]) + QLatin1Char(')');
}

QString DiagnosticsModel::storageText() const { return QStringLiteral("Storage: ") + formatBytes(totalSize_); }

std::optional<QString> DiagnosticsModel::folderNote() const
{
    if (!logger_.usesFallbackRoot()) return std::nullopt;
    return QStringLiteral("The usual log folder cannot be written. This session's logs are in ") +
           QDir::toNativeSeparators(logger_.logsRootDirectory()) + QLatin1Char('.');
}

QString DiagnosticsModel::readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // Text that is not valid UTF-8 cannot be shown as the log it claims to be.
    QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return {};
    return text;
}

void DiagnosticsModel::refreshCounts()
{
    for (Platform p : PersistentLogger::allPlatforms) counts_[static_cast<size_t>(index(p))] = logger_.logFiles(p).size();
    totalSize_ = logger_.totalLogSize();
}

void DiagnosticsModel::refilter() { filtered_ = filterLines(content_, search_); }

void DiagnosticsModel::setSearchText(const QString& text)
{
    if (text == search_) return;
    // A filter that only grows keeps a subset of the lines shown now: those are searched, not the whole file.
    const bool narrowing = !search_.isEmpty() && text.contains(search_, Qt::CaseInsensitive);
    search_ = text;
    filtered_ = narrowing ? filterLines(filtered_, search_) : filterLines(content_, search_);
    emit changed();
}

void DiagnosticsModel::loadLogFiles()
{
    files_ = logger_.logFiles(platform_);
    if (!selected_ && !files_.isEmpty()) {
        selected_ = files_.first();
        content_ = readText(*selected_);
        refilter();
    }
    refreshCounts();
    emit changed();
}

void DiagnosticsModel::setPlatform(Platform platform)
{
    platform_ = platform;
    files_ = logger_.logFiles(platform_);
    selected_.reset();
    content_.clear();
    refilter();
    refreshCounts();
    emit changed();
}

void DiagnosticsModel::selectFile(const std::optional<QString>& path)
{
    if (!path) return; // a cleared selection changes nothing
    selected_ = path;
    content_ = readText(*path);
    refilter();
    emit changed();
}


void DiagnosticsModel::deleteAll()
{
    logger_.deleteAllLogs();
    // Wait for the logger's queue, so the list shows the emptied folders and the new session file at once.
    logger_.waitUntilIdle();
    content_.clear();
    selected_.reset();
    refilter();
    loadLogFiles();
}

} // namespace ridgeloom
