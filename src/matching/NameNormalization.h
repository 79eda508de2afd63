#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ridgeloom::NameNormalization {

// The key under which two spellings of a street name compare equal: upper-cased (locale-free, full
// case mapping), full stops removed, 17 whole-word abbreviations, pieces between spaces joined by one
// space. The key is UTF-8 in NFC, so canonically equivalent keys are byte-equal. An absent or empty
// name gives the empty key. Safe to call from several threads at once.
std::string canonical(std::optional<std::string_view> name);

} // namespace ridgeloom::NameNormalization
