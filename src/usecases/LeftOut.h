#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "platform/data/Sqlite.h"
#include "store/RideHistoryQuery.h"

// What a run over many activities tells about those it left out, in one wording for every run.
namespace ridgeloom::LeftOut {

// "The activity of 2024-06-02T08:00:00Z could not be read from the activity store."
QString unreadableText(const RideHistoryQuery::RideIdentity& ride);
QStringList unreadableTexts(const std::vector<RideHistoryQuery::RideIdentity>& rides);

// "Left out 1 activity: The activity of … could not be read from the activity store." Only the first `named`
// are named, then "The others are named in the log."; the log line of a run names them all.
QString text(const QStringList& leftOut, qsizetype named = 3);

// "Left out 3 activities that were deleted while the export ran."
QString deletedText(qsizetype count);

// The run could not even list its activities: "The activities could not be read. The activity store is damaged."
QString unlistedText(const data::DataError& error);

} // namespace ridgeloom::LeftOut
