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

    void showMessage(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("message"), title, text});
    }
    void notify(const QString& title, const QString& text) override
    {
        asked.push_back({QStringLiteral("notify"), title, text});
    }

protected:
    // Each answers at once, so an action asked runs to its end (or its first wait on a worker) within its call.
    [[nodiscard]] QCoro::Task<QStringList> doChooseFiles(QString message, QStringList) override
    {
        asked.push_back({QStringLiteral("files"), {}, message});
        co_return pop(files);
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseFolder(QString message, QString prompt, FileUse) override
    {
        asked.push_back({QStringLiteral("folder"), prompt, message});
        co_return pop(folders);
    }
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseSaveFile(QString name, QString message, QStringList) override
    {
        asked.push_back({QStringLiteral("save"), name, message});
        co_return pop(saveFiles);
    }
    [[nodiscard]] QCoro::Task<std::optional<bool>> doConfirmWithOption(QString title, QString text, QString option, QString,
                                                         QString) override
    {
        asked.push_back({QStringLiteral("confirm"), title, text + QStringLiteral(" [") + option + QLatin1Char(']')});
        co_return pop(confirmations);
    }
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> doChooseFromList(QString title, QString text,
                                                         std::vector<std::pair<QString, int64_t>> items, QString,
                                                         QString) override
    {
        asked.push_back({QStringLiteral("list"), title, text});
        listsShown.push_back(items);
        co_return pop(choices);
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
