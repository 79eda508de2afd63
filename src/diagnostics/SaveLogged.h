#pragma once

#include "diagnostics/PersistentLogger.h"

#include <QString>

#include <concepts>
#include <string>
#include <string_view>

namespace ridgeloom {

// The text of a save error: the description itself, or an error's localized description.
inline const std::string& saveErrorDescription(const std::string& description) { return description; }
template <typename Error>
    requires requires(const Error& e) { { e.localizedDescription() } -> std::convertible_to<std::string>; }
std::string saveErrorDescription(const Error& error)
{
    return error.localizedDescription();
}

// A model context whose save() answers a result: success, or an error (or its description).
template <typename Context>
concept SavableContext = requires(Context& context) {
    { context.save().ok() } -> std::convertible_to<bool>;
    saveErrorDescription(context.save().error());
};

// What a user is told of changes a failed save left in the context, which go out with the next save that works:
// "<subject> is not saved yet: <reason> It stays in this session and is saved with the next save that works; if
// none works before Ridgeloom quits, it is lost." `reason` is the failure's sentence ("The disk is full.");
// `several` speaks of more than one change ("are", "They stay", …). The quit box tells what is lost.
inline QString notSavedYetText(const QString& subject, const QString& reason, bool several = false)
{
    return subject + (several ? QStringLiteral(" are") : QStringLiteral(" is")) + QStringLiteral(" not saved yet: ") +
           reason +
           (several ? QStringLiteral(" They stay in this session and are saved with the next save that works; if none "
                                     "works before Ridgeloom quits, they are lost.")
                    : QStringLiteral(" It stays in this session and is saved with the next save that works; if none "
                                     "works before Ridgeloom quits, it is lost."));
}

// Saves `context` and answers the save's result. On failure logs "Save failed (<label>) — <description>" at
// error under "Persistence". Nothing is rolled back or retried: the unsaved changes stay in the context, and
// the caller tells the user that they are not saved yet (notSavedYetText) or takes them back out itself.
template <SavableContext Context>
[[nodiscard]] auto saveLogged(Context& context, std::string_view label, PersistentLogger& logger) -> decltype(context.save())
{
    auto result = context.save();
    if (result.ok()) return result;
    std::string message = "Save failed (";
    message += label;
    message += ") \xE2\x80\x94 "; // U+2014 EM DASH
    message += saveErrorDescription(result.error());
    logger.log(PersistentLogger::Level::error, std::string_view("Persistence"), message);
    return result;
}

template <SavableContext Context>
[[nodiscard]] auto saveLogged(Context& context, std::string_view label) -> decltype(context.save())
{
    return saveLogged(context, label, PersistentLogger::shared());
}

} // namespace ridgeloom
