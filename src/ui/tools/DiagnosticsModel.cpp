#include "ui/tools/DiagnosticsModel.h"

#include "platform/ui/DataSizeText.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <charconv>
#include <limits>

namespace ridgeloom {

namespace {

int index(PersistentLogger::Platform p) { return static_cast<int>(p); }

} // namespace

DiagnosticsModel::DiagnosticsModel(PersistentLogger& logger, QObject* parent) : QObject(parent), logger_(logger)
{
    refreshCounts();
}

QString DiagnosticsModel::formatBytes(int64_t n, const QLocale& locale) { return dataSizeText(n, locale); }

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

DiagnosticsModel::LineFilter::LineFilter(QString content, QString filter)
    : content_(std::move(content)), filter_(std::move(filter))
{
}

bool DiagnosticsModel::LineFilter::step(qsizetype budget)
{
    if (filter_.isEmpty()) return true;
    const QStringView text(content_);
    const qsizetype stop = budget < text.size() - start_ ? start_ + budget : text.size();
    while (start_ <= text.size()) {
        if (start_ >= stop && start_ < text.size()) return false; // the rest at the next step
        qsizetype end = text.indexOf(QLatin1Char('\n'), start_);
        if (end < 0) end = text.size();
        const QStringView line = text.mid(start_, end - start_);
        if (line.contains(filter_, Qt::CaseInsensitive)) {
            if (!first_) out_ += QLatin1Char('\n');
            out_ += line;
            first_ = false;
        } else if (!line.isEmpty()) {
            droppedAny_ = true;
        }
        start_ = end + 1;
    }
    return true;
}

QString DiagnosticsModel::LineFilter::result() const
{
    // No filter, or every line kept: the text as it is, so what is shown need not change.
    if (filter_.isEmpty()) return content_;
    return droppedAny_ || first_ ? out_ : content_;
}

QString DiagnosticsModel::filterLines(const QString& content, const QString& filter)
{
    LineFilter f(content, filter);
    f.step(std::numeric_limits<qsizetype>::max());
    return f.result();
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

std::pair<QString, QString> DiagnosticsModel::placeholder() const
{
    if (platform_ == Platform::macOS || !files_.isEmpty())
        return {QStringLiteral("Select a Log File"), QStringLiteral("Choose a log file from the sidebar to view its contents.")};
    const bool phone = platform_ == Platform::iOS;
    const QString device = phone ? QStringLiteral("iPhone") : QStringLiteral("Apple Watch");
    const std::string_view folderName = PersistentLogger::text(platform_);
    const QString folder = QDir::toNativeSeparators(logger_.logsRootDirectory() + QLatin1Char('/') +
                                                    QString::fromLatin1(folderName.data(), qsizetype(folderName.size())));
    return {QStringLiteral("No %1 Logs").arg(device),
            QStringLiteral("%1 logs reach a computer only through iCloud, which this computer does not have. "
                           "Log files copied into %2 are listed here.")
                .arg(device, folder)};
}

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

// The text changed: what is filtered now is no base for a narrower filter any more.
void DiagnosticsModel::refilter()
{
    filteredFor_.clear();
    startFilter(content_);
}

void DiagnosticsModel::setSearchText(const QString& text)
{
    if (text == search_) return;
    // A filter that only grows keeps a subset of the lines shown now: those are searched, not the whole file.
    const bool narrowing = !filteredFor_.isEmpty() && text.contains(filteredFor_, Qt::CaseInsensitive);
    search_ = text;
    startFilter(narrowing ? filtered_ : content_);
    emit changed();
}

// A slice now; the rest a slice per turn of the event loop, so a large log never holds the window. The text
// shown so far stays until the whole result is there.
void DiagnosticsModel::startFilter(const QString& source)
{
    filter_.emplace(source, search_);
    const uint64_t generation = ++filterGeneration_;
    continueFilter(generation);
}

bool DiagnosticsModel::continueFilter(uint64_t generation)
{
    if (generation != filterGeneration_ || !filter_) return false; // a newer filter or text took over
    QElapsedTimer slice;
    slice.start();
    while (!filter_->step(filterSliceCharacters))
        if (slice.elapsed() >= filterSliceMs) {
            QTimer::singleShot(0, this, [this, generation] {
                if (continueFilter(generation)) emit changed();
            });
            return false;
        }
    filtered_ = filter_->result();
    filteredFor_ = search_;
    filter_.reset();
    return true;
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
