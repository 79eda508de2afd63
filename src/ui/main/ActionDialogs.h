#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace ridgeloom {

// Buttons, check boxes and menu items read "&" as the mark of a keyboard mnemonic. `literalText` makes a text
// from the data or a fixed text show every "&" as it stands; `shownText` is what such a widget shows.
QString literalText(QString text);
QString shownText(const QString& widgetText);

class UserDefaults;

// The questions the window's import and export actions ask the user: file and folder choosers, alerts with one
// "OK", a confirmation with a check box and a list to choose from. The app uses the Qt dialogs; tests give
// scripted answers so every flow runs without a person. A question is awaited, never run in a loop of its own
// (see ui/Questions.h): whoever awaits it hears the answer before the next question shows. When the window that
// asked goes while it asks, the answer is the one that cancels, and the asker must not touch what went with the
// window (a QPointer taken before asking tells).
class ActionDialogs {
public:
    // What a chooser is for: each use opens where the user last picked something for it.
    enum class FileUse { importing, exporting };

    virtual ~ActionDialogs() = default;

    // Existing files, several at once. `nameFilters` as for QFileDialog ("GPX files (*.gpx)"). Empty: cancelled.
    [[nodiscard]] QCoro::Task<QStringList> chooseFiles(const QString& message, const QStringList& nameFilters)
    {
        return doChooseFiles(message, nameFilters);
    }
    // One folder (folders may be created in the chooser); none when cancelled.
    [[nodiscard]] QCoro::Task<std::optional<QString>> chooseFolder(const QString& message, const QString& prompt, FileUse use)
    {
        return doChooseFolder(message, prompt, use);
    }
    // A file to write, proposing `proposedName`; a name typed without an extension gets `proposedName`'s.
    // None when cancelled.
    [[nodiscard]] QCoro::Task<std::optional<QString>> chooseSaveFile(const QString& proposedName, const QString& message,
                                                                     const QStringList& nameFilters)
    {
        return doChooseSaveFile(proposedName, message, nameFilters);
    }
    // A modal alert with a check box (initially off) and two buttons; none unless the first button was chosen,
    // else the state of the check box.
    [[nodiscard]] QCoro::Task<std::optional<bool>> confirmWithOption(const QString& title, const QString& text,
                                                                     const QString& optionTitle,
                                                                     const QString& confirmButton,
                                                                     const QString& cancelButton)
    {
        return doConfirmWithOption(title, text, optionTitle, confirmButton, cancelButton);
    }
    // A modal alert with a pop-up of (title, tag) items showing the first; the chosen tag, or none on cancel or
    // when there are no items.
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> chooseFromList(const QString& title, const QString& text,
                                                                     const std::vector<std::pair<QString, int64_t>>& items,
                                                                     const QString& confirmButton,
                                                                     const QString& cancelButton)
    {
        return doChooseFromList(title, text, items, confirmButton, cancelButton);
    }
    // A modal alert with one "OK" button; what follows it does not wait for it.
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // A warning with one "OK" (used from running actions); nothing waits for it.
    virtual void notify(const QString& title, const QString& text) = 0;

protected:
    // Each takes its arguments by value: the task outlives the caller's expression.
    [[nodiscard]] virtual QCoro::Task<QStringList> doChooseFiles(QString message, QStringList nameFilters) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> doChooseFolder(QString message, QString prompt, FileUse use) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> doChooseSaveFile(QString proposedName, QString message,
                                                                 QStringList nameFilters) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<bool>> doConfirmWithOption(QString title, QString text, QString optionTitle,
                                                                 QString confirmButton, QString cancelButton) = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<int64_t>> doChooseFromList(QString title, QString text,
                                                                 std::vector<std::pair<QString, int64_t>> items,
                                                                 QString confirmButton, QString cancelButton) = 0;
};

// The real dialogs, parented to the window.
class QtActionDialogs : public ActionDialogs {
public:
    // The folders last used are kept in `defaults` (the shared settings when null); the first chooser of each
    // use opens in the home folder.
    explicit QtActionDialogs(QWidget* parent, UserDefaults* defaults = nullptr);

    void showMessage(const QString& title, const QString& text) override;
    void notify(const QString& title, const QString& text) override;

    // Where a chooser for `use` opens.
    QString startFolder(FileUse use) const;

protected:
    [[nodiscard]] QCoro::Task<QStringList> doChooseFiles(QString message, QStringList nameFilters) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseFolder(QString message, QString prompt, FileUse use) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseSaveFile(QString proposedName, QString message,
                                                         QStringList nameFilters) override;
    [[nodiscard]] QCoro::Task<std::optional<bool>> doConfirmWithOption(QString title, QString text, QString optionTitle,
                                                         QString confirmButton, QString cancelButton) override;
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> doChooseFromList(QString title, QString text,
                                                         std::vector<std::pair<QString, int64_t>> items,
                                                         QString confirmButton, QString cancelButton) override;

private:
    void remember(FileUse use, const QString& folder);

    QWidget* parent_;
    UserDefaults* defaults_;
};

} // namespace ridgeloom
