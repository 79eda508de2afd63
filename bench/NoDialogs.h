#pragma once

#include "ui/main/ActionDialogs.h"

namespace ridgeloom::bench {

// Dialogs for benchmarks of the main window's actions: every question is dismissed.
struct NoDialogs : ActionDialogs {
    QStringList chooseFiles(const QString&, const QStringList&) override { return {}; }
    std::optional<QString> chooseFolder(const QString&, const QString&, FileUse) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QStringList&) override { return {}; }
    void showMessage(const QString&, const QString&) override {}
    std::optional<bool> confirmWithOption(const QString&, const QString&, const QString&, const QString&,
                                          const QString&) override { return {}; }
    std::optional<int64_t> chooseFromList(const QString&, const QString&, const std::vector<std::pair<QString, int64_t>>&,
                                          const QString&, const QString&) override { return {}; }
    void notify(const QString&, const QString&) override {}
};

} // namespace ridgeloom::bench
