#pragma once

#include "diagnostics/PersistentLogger.h"

#include <concepts>
#include <optional>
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

// A model context whose save() reports nothing on success, else an error (or its description).
template <typename Context>
concept SavableContext = requires(Context& context) {
    { context.save().has_value() } -> std::convertible_to<bool>;
    saveErrorDescription(*context.save());
};

// Saves `context`. On failure logs "Save failed (<label>) — <description>" at error under "Persistence"
// and returns false. Nothing is rolled back or retried: the unsaved changes stay in the context.
template <SavableContext Context>
bool saveLogged(Context& context, std::string_view label, PersistentLogger& logger)
{
    const auto error = context.save();
    if (!error)
        return true;
    std::string message = "Save failed (";
    message += label;
    message += ") \xE2\x80\x94 "; // U+2014 EM DASH
    message += saveErrorDescription(*error);
    logger.log(PersistentLogger::Level::error, std::string_view("Persistence"), message);
    return false;
}

template <SavableContext Context>
bool saveLogged(Context& context, std::string_view label)
{
    return saveLogged(context, label, PersistentLogger::shared());
}

} // namespace ridgeloom
