#include "usecases/LeftOut.h"

#include "platform/time/Date.h"

namespace ridgeloom::LeftOut {

QString unreadableText(const RideHistoryQuery::RideIdentity& ride)
{
    // Named as an activity whose archive cannot be written is named: by its date, when the store still has it.
    const QString which = ride.date ? QStringLiteral("The activity of ") + QString::fromStdString(time::iso8601(*ride.date))
                                    : QStringLiteral("An activity (number ") + QString::number(ride.id.id) +
                                          QStringLiteral(" in the store)");
    return which + QStringLiteral(" could not be read from the activity store.");
}

QStringList unreadableTexts(const std::vector<RideHistoryQuery::RideIdentity>& rides)
{
    QStringList texts;
    texts.reserve(qsizetype(rides.size()));
    for (const auto& ride : rides) texts << unreadableText(ride);
    return texts;
}

QString text(const QStringList& leftOut, qsizetype named)
{
    QString text = QStringLiteral("Left out ") + QString::number(leftOut.size()) +
                   (leftOut.size() == 1 ? QStringLiteral(" activity: ") : QStringLiteral(" activities: ")) +
                   leftOut.mid(0, named).join(QLatin1Char(' '));
    if (leftOut.size() > named) text += QStringLiteral(" The others are named in the log.");
    return text;
}

QString deletedText(qsizetype count)
{
    return QStringLiteral("Left out ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" activity that was") : QStringLiteral(" activities that were")) +
           QStringLiteral(" deleted while the export ran.");
}

QString unlistedText(const data::DataError& error)
{
    return QStringLiteral("The activities could not be read. ") + QString::fromStdString(error.reason());
}

} // namespace ridgeloom::LeftOut
