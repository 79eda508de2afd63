/*
 * Builds a comparison key for street names with ICU. The text is decoded from UTF-8, upper-cased,
 * stripped of full stops, passed through the table's whole-word replacements one pattern after
 * another, reduced to single-spaced pieces and NFC-normalised. Compiled patterns are built once
 * and shared by all threads, while each thread creates its own matchers from them on first use.
 * canonical sits in front of computeKey with a per-thread memo from raw name to key.
 */
#include "matching/NameNormalization.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace ridgeloom::NameNormalization {

namespace {

// A whole word and its replacement, both UTF-16 literals.
struct Abbreviation {
    const char16_t* word;
    const char16_t* replacement;
};

// Applied in this order; words are matched after upper-casing.
constexpr std::array<Abbreviation, 17> abbreviations{{
    {u"STREET", u"ST"},
    {u"AVENUE", u"AVE"},
    {u"DRIVE", u"DR"},
    {u"ROAD", u"RD"},
    {u"BOULEVARD", u"BLVD"},
    {u"HIGHWAY", u"HWY"},
    {u"FREEWAY", u"FWY"},
    {u"EXPRESSWAY", u"EXPY"},
    {u"PARKWAY", u"PKWY"},
    {u"TERRACE", u"TERR"},
    {u"COURT", u"CT"},
    {u"LANE", u"LN"},
    {u"PLACE", u"PL"},
    {u"EAST", u"E"},
    {u"WEST", u"W"},
    {u"NORTH", u"N"},
    {u"SOUTH", u"S"},
}};

// The compiled patterns ("\bWORD\b", ICU's default word boundaries) are immutable and shared;
// a matcher is stateful, so each thread gets its own set.
struct Patterns {
    std::array<std::unique_ptr<icu::RegexPattern>, abbreviations.size()> compiled;
    std::array<icu::UnicodeString, abbreviations.size()> words;
    std::array<icu::UnicodeString, abbreviations.size()> replacements;

    Patterns()
    {
        for (size_t i = 0; i < abbreviations.size(); ++i) {
            words[i] = icu::UnicodeString(abbreviations[i].word);
            replacements[i] = icu::UnicodeString(abbreviations[i].replacement);
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            icu::UnicodeString pattern(u"\\b");
            pattern.append(words[i]).append(icu::UnicodeString(u"\\b"));
            // A pattern that fails to compile stays null, and computeKey then skips its
            // abbreviation.
            compiled[i].reset(icu::RegexPattern::compile(pattern, parseError, status));
            if (U_FAILURE(status))
                compiled[i].reset();
        }
    }
};

const Patterns& patterns()
{
    // A function-local static is initialised once, on first call, even when several threads call
    // at once.
    static const Patterns shared;
    return shared;
}

struct ThreadMatchers {
    const icu::UnicodeString idle; // what a matcher points at between calls (outlives the matchers)
    std::array<std::unique_ptr<icu::RegexMatcher>, abbreviations.size()> matchers;

    ThreadMatchers()
    {
        const Patterns& p = patterns();
        for (size_t i = 0; i < abbreviations.size(); ++i) {
            if (!p.compiled[i])
                continue;
            UErrorCode status = U_ZERO_ERROR;
            // A failed matcher stays null, so this thread skips that abbreviation.
            matchers[i].reset(p.compiled[i]->matcher(status));
            if (U_FAILURE(status))
                matchers[i].reset();
        }
    }
};

std::string computeKey(std::string_view name)
{
    // Example: "Main Street." becomes "MAIN STREET." after upper-casing, "MAIN STREET" once full
    // stops go, and "MAIN ST" after the STREET pattern.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    text.toUpper(icu::Locale::getRoot());
    text.findAndReplace(icu::UnicodeString(u"."), icu::UnicodeString());

    const Patterns& p = patterns();
    // Built on the thread's first call, because matchers keep per-search state and cannot be
    // shared like the patterns.
    thread_local ThreadMatchers local;
    for (size_t i = 0; i < abbreviations.size(); ++i) {
        // A pattern can only match where its word occurs literally.
        if (text.indexOf(p.words[i]) < 0)
            continue;
        icu::RegexMatcher* matcher = local.matchers[i].get();
        if (!matcher)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        matcher->reset(text);
        // Each replacement works on the output of the earlier ones. text changes only on success,
        // so a failing pattern leaves it as it was.
        icu::UnicodeString replaced = matcher->replaceAll(p.replacements[i], status);
        matcher->reset(local.idle); // drop the matcher's reference to text
        if (U_SUCCESS(status))
            text = std::move(replaced);
    }

    // Split at U+0020 only, drop empty pieces, join with single spaces.
    icu::UnicodeString joined;
    const int32_t length = text.length();
    int32_t pieceStart = 0;
    // Letting i reach length flushes the final piece, so "  MAIN   ST " gives "MAIN ST".
    for (int32_t i = 0; i <= length; ++i) {
        if (i == length || text.charAt(i) == u' ') {
            if (i > pieceStart) {
                if (!joined.isEmpty())
                    joined.append(u' ');
                joined.append(text, pieceStart, i - pieceStart);
            }
            pieceStart = i + 1;
        }
    }

    UErrorCode status = U_ZERO_ERROR;
    // If the NFC instance or the normalisation fails, the joined text is kept unnormalised.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc) {
        icu::UnicodeString normalized = nfc->normalize(joined, status);
        if (U_SUCCESS(status))
            joined = std::move(normalized);
    }
    std::string out;
    // toUTF8String appends, which is why out starts empty.
    joined.toUTF8String(out);
    return out;
}

// A transparent hash, together with std::equal_to<>, lets the memo be searched with a string_view
// without building a std::string.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

} // namespace

std::string canonical(std::optional<std::string_view> name)
{
    if (!name || name->empty())
        return {};

    // Callers ask for the same few names again and again; keep the keys of this thread's recent names.
    thread_local std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> memo;
    // When the limit is reached, the whole memo is cleared before the new entry goes in, so it
    // never holds more than 4096 names.
    constexpr size_t memoLimit = 4096;
    // A hit returns a copy of the stored key.
    if (auto it = memo.find(*name); it != memo.end())
        return it->second;
    std::string key = computeKey(*name);
    if (memo.size() >= memoLimit)
        memo.clear();
    memo.emplace(std::string(*name), key);
    return key;
}

} // namespace ridgeloom::NameNormalization
