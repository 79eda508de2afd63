#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "diagnostics/PersistentLogger.h"

namespace ridgeloom {

// Everything the diagnostics window shows and does, without widgets: the platform picker with its file
// counts, the file list, the selected file's text with its line filter, "Copy", "Delete All" and the storage
// total. Counts, sizes and the filtered text are computed when something changes, never per paint.
class DiagnosticsModel : public QObject {
    Q_OBJECT
public:
    using Platform = PersistentLogger::Platform;

    explicit DiagnosticsModel(PersistentLogger& logger, QObject* parent = nullptr);

    // The application's data-size text: decimal units in the locale's number format, "1.8 MB" (en_US),
    // "1,8 MB" (de_DE).
    static QString formatBytes(int64_t bytes, const QLocale& locale = QLocale());
    // A file's row: its name without extension, "session_" removed and "_" shown as spaces.
    static QString fileTitle(const QString& path);
    static QString fileSizeText(const QString& path);
    static QString platformCaption(Platform platform);
    // Lines of `content` that contain `filter`, ignoring case; `content` itself for an empty filter.
    static QString filterLines(const QString& content, const QString& filter);

    // filterLines a part at a time: each step reads about `budget` characters more, ending at a line's end.
    class LineFilter {
    public:
        LineFilter(QString content, QString filter);
        // True once the whole text is read.
        bool step(qsizetype budget);
        QString result() const;

    private:
        QString content_, filter_, out_;
        qsizetype start_ = 0;
        bool first_ = true, droppedAny_ = false;
    };
    // How much one turn of the event loop filters: slices of this many characters until this much time.
    static constexpr qsizetype filterSliceCharacters = 262'144;
    static constexpr qint64 filterSliceMs = 8;

    Platform selectedPlatform() const { return platform_; }
    const QStringList& logFiles() const { return files_; }
    const std::optional<QString>& selectedFile() const { return selected_; }
    const QString& logContent() const { return content_; }
    const QString& searchText() const { return search_; }
    // The lines the search text keeps. While a large log is filtered (isFiltering) it is the result of the
    // search before, and `changed` comes again when the new result is here.
    const QString& filteredContent() const { return filtered_; }
    bool isFiltering() const { return filter_.has_value(); }
    // What the text pane shows: the filtered text, or "Empty log".
    QString displayedText() const;
    bool canCopy() const { return !content_.isEmpty(); }
    // "iPhone (2)", "Apple Watch (0)", "Computer (5)".
    QString platformLabel(Platform platform) const;
    // "Storage: 1.2 MB".
    QString storageText() const;
    // What the text pane says while no file is selected: a title and a sentence. A phone or watch folder that
    // holds nothing says why: no log of theirs reaches this computer by itself.
    std::pair<QString, QString> placeholder() const;
    // Where the logs are when the usual folder could not be written at start; nothing otherwise.
    std::optional<QString> folderNote() const;

    // Lists the selected platform's files; selects and reads the first when nothing is selected.
    void loadLogFiles();
    void setPlatform(Platform platform);
    void selectFile(const std::optional<QString>& path);
    void setSearchText(const QString& text);
    // Deletes every log file of the three platforms (the logger starts a new session) and lists again.
    void deleteAll();
    // What "Copy" puts on the clipboard: the filtered text, never the placeholder.
    QString copyText() const { return filtered_; }

signals:
    void changed();

private:
    void refreshCounts();
    void refilter();
    void startFilter(const QString& source);
    // True when this call finished the filter of `generation`.
    bool continueFilter(uint64_t generation);
    static QString readText(const QString& path);

    PersistentLogger& logger_;
    Platform platform_ = Platform::macOS;
    QStringList files_;
    std::optional<QString> selected_;
    QString content_;
    QString search_;
    QString filtered_;
    QString filteredFor_;              // the search text `filtered_` is the result of
    std::optional<LineFilter> filter_; // the filter running, a slice per turn of the event loop
    uint64_t filterGeneration_ = 0;
    std::array<qsizetype, 3> counts_{};
    int64_t totalSize_ = 0;
};

} // namespace ridgeloom
