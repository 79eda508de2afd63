/*
 * Supplies an ActionDialogs implementation that shows nothing and answers every request at once.
 * Messages and notifications are dropped, choosing files yields an empty list, and choosing a
 * folder, a save file or an item from a list, or confirming, yields an empty optional. Benchmarks
 * can then drive the main window's actions without a person present.
 */
#pragma once

#include "ui/main/ActionDialogs.h"

namespace ridgeloom::bench {

// Dialogs for benchmarks of the main window's actions: every question is dismissed.
struct NoDialogs : ActionDialogs {
    void showMessage(const QString&, const QString&) override {}
    void notify(const QString&, const QString&) override {}

protected:
    [[nodiscard]] QCoro::Task<QStringList> doChooseFiles(QString, QStringList) override { co_return QStringList(); }
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseFolder(QString, QString, FileUse) override { co_return std::nullopt; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseSaveFile(QString, QString, QStringList) override { co_return std::nullopt; }
    [[nodiscard]] QCoro::Task<std::optional<bool>> doConfirmWithOption(QString, QString, QString, QString, QString) override
    {
        co_return std::nullopt;
    }
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> doChooseFromList(QString, QString, std::vector<std::pair<QString, int64_t>>,
                                                         QString, QString) override
    {
        co_return std::nullopt;
    }
};

} // namespace ridgeloom::bench
