#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "ui/main/ActionDialogs.h"
#include "usecases/ImportFilesTestSupport.h"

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
        return pop(files);
    }
    std::optional<QString> chooseFolder(const QString& message, const QString& prompt, FileUse) override
    {
        asked.push_back({QStringLiteral("folder"), prompt, message});
        return pop(folders);
    }
    std::optional<QString> chooseSaveFile(const QString& name, const QString& message, const QStringList&) override
    {
        asked.push_back({QStringLiteral("save"), name, message});
        return pop(saveFiles);
    }
    void showMessage(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("message"), title, text});
    }
    std::optional<bool> confirmWithOption(const QString& title, const QString& text, const QString& option,
                                          const QString&, const QString&) override
    {
        asked.push_back({QStringLiteral("confirm"), title, text + QStringLiteral(" [") + option + QLatin1Char(']')});
        return pop(confirmations);
    }
    std::optional<int64_t> chooseFromList(const QString& title, const QString& text,
                                          const std::vector<std::pair<QString, int64_t>>& items, const QString&,
                                          const QString&) override
    {
        asked.push_back({QStringLiteral("list"), title, text});
        listsShown.push_back(items);
        return pop(choices);
    }
    void notify(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("notify"), title, text});
    }

private:
    // The next answer, or none (the dialog cancelled) once the script has run out.
    template <class T> static T pop(std::deque<T>& q)
    {
        T next{};
        if (!q.empty()) {
            std::swap(next, q.front());
            q.pop_front();
        }
        return next;
    }
};

} // namespace ridgeloom::test
