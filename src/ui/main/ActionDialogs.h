#pragma once

#include <QString>
#include <QStringList>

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
// scripted answers so every flow runs without a person.
class ActionDialogs {
public:
    // What a chooser is for: each use opens where the user last picked something for it.
    enum class FileUse { importing, exporting };

    virtual ~ActionDialogs() = default;

    // Existing files, several at once. `nameFilters` as for QFileDialog ("GPX files (*.gpx)"). Empty: cancelled.
    virtual QStringList chooseFiles(const QString& message, const QStringList& nameFilters) = 0;
    // One folder (folders may be created in the chooser); none when cancelled.
    virtual std::optional<QString> chooseFolder(const QString& message, const QString& prompt, FileUse use) = 0;
    // A file to write, proposing `proposedName`; a name typed without an extension gets `proposedName`'s.
    // None when cancelled.
    virtual std::optional<QString> chooseSaveFile(const QString& proposedName, const QString& message,
                                                  const QStringList& nameFilters) = 0;
    // A modal alert with one "OK" button.
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // A modal alert with a check box (initially off) and two buttons; none unless the first button was chosen,
    // else the state of the check box.
    virtual std::optional<bool> confirmWithOption(const QString& title, const QString& text, const QString& optionTitle,
                                                  const QString& confirmButton, const QString& cancelButton) = 0;
    // A modal alert with a pop-up of (title, tag) items showing the first; the chosen tag, or none on cancel or
    // when there are no items.
    virtual std::optional<int64_t> chooseFromList(const QString& title, const QString& text,
                                                  const std::vector<std::pair<QString, int64_t>>& items,
                                                  const QString& confirmButton, const QString& cancelButton) = 0;
    // An alert with one "OK" that does not wait for the user (used from running actions).
    virtual void notify(const QString& title, const QString& text) = 0;
};

// The real dialogs, parented to the window.
class QtActionDialogs : public ActionDialogs {
public:
    // The folders last used are kept in `defaults` (the shared settings when null); the first chooser of each
    // use opens in the home folder.
    explicit QtActionDialogs(QWidget* parent, UserDefaults* defaults = nullptr);

    QStringList chooseFiles(const QString& message, const QStringList& nameFilters) override;
    std::optional<QString> chooseFolder(const QString& message, const QString& prompt, FileUse use) override;
    std::optional<QString> chooseSaveFile(const QString& proposedName, const QString& message,
                                          const QStringList& nameFilters) override;
    void showMessage(const QString& title, const QString& text) override;
    std::optional<bool> confirmWithOption(const QString& title, const QString& text, const QString& optionTitle,
                                          const QString& confirmButton, const QString& cancelButton) override;
    std::optional<int64_t> chooseFromList(const QString& title, const QString& text,
                                          const std::vector<std::pair<QString, int64_t>>& items,
                                          const QString& confirmButton, const QString& cancelButton) override;
    void notify(const QString& title, const QString& text) override;

    // Where a chooser for `use` opens.
    QString startFolder(FileUse use) const;

private:
    void remember(FileUse use, const QString& folder);

    QWidget* parent_;
    UserDefaults* defaults_;
};

} // namespace ridgeloom
