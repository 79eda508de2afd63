#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <optional>
#include <utility>

#include "ui/main/ActionDialogs.h"

namespace ridgeloom::test {

// The real dialogs, with the folder chooser answered: the folder a Garmin export was put in.
class FolderPicked : public QtActionDialogs {
public:
    FolderPicked(QWidget* parent, QString folder) : QtActionDialogs(parent), folder_(std::move(folder)) {}

protected:
    [[nodiscard]] QCoro::Task<std::optional<QString>> doChooseFolder(QString, QString, FileUse) override
    {
        const std::optional<QString> chosen = folder_; // a copy: g++ 12 moves from a member named by co_return
        co_return chosen;
    }

private:
    QString folder_;
};

// Puts a Garmin export in `root`: one uploaded archive and a file of activity records (neither is read past
// its name before the import is confirmed). Answers the folder, or nothing when a file could not be written.
inline std::optional<QString> garminExport(const QDir& root)
{
    for (const QString& folder : {QStringLiteral("DI_CONNECT/DI-Connect-Uploaded-Files"), QStringLiteral("DI_CONNECT/DI-Connect-Fitness")})
        if (!root.mkpath(folder)) return std::nullopt;
    for (const QString& file : {QStringLiteral("DI_CONNECT/DI-Connect-Uploaded-Files/a.zip"),
                                QStringLiteral("DI_CONNECT/DI-Connect-Fitness/u_summarizedActivities.json")}) {
        QFile f(root.filePath(file));
        if (!f.open(QIODevice::WriteOnly) || f.write("[]") != 2) return std::nullopt;
    }
    return root.path();
}

} // namespace ridgeloom::test
