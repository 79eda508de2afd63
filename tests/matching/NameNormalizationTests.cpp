/*
 * Checks NameNormalization::canonical against a table of street names and their expected keys. It
 * then checks that canonically equivalent Unicode spellings give one key, and that eight threads
 * calling at once still agree with the table. The one table drives both the key test and the
 * threaded test, so a row added there is exercised by both.
 */
#include "matching/NameNormalization.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ridgeloom {
namespace {

// A name paired with the key canonical must give for it; an absent name (nullopt) expects an empty
// key, as do names of only dots or spaces.
struct NameCase {
    std::optional<std::string> name;
    std::string key;
};

const NameCase nameCases[] = {
    {"North Main Street", "N MAIN ST"},
    {"N. Main St.", "N MAIN ST"},
    {"n main st", "N MAIN ST"},
    {"Main  Street ", "MAIN ST"},
    {"Eastern Avenue", "EASTERN AVE"},
    {"East Avenue", "E AVE"},
    {"Lane-Cove Road", "LN-COVE RD"},
    {"Lane_Cove Road", "LANE_COVE RD"},
    {"Court Street", "CT ST"},
    {"Road 12", "RD 12"},
    {"St. Mary's Road", "ST MARY'S RD"},
    {"Oak Terrace", "OAK TERR"},
    {"West Expressway Boulevard Place", "W EXPY BLVD PL"},
    {"South Highway Freeway Parkway Drive", "S HWY FWY PKWY DR"},
    {"Streetcar Lane", "STREETCAR LN"},
    {"Straße", "STRASSE"},
    {"Main\tStreet", "MAIN\tST"},
    {"Main\xC2\xA0Street", "MAIN\xC2\xA0ST"}, // a no-break space separates words but does not split
    {std::nullopt, ""},
    {"", ""},
    {".", ""},
    {"   ", ""},
    {"...", ""},
};

TEST(NameNormalizationTest, Keys)
{
    for (const NameCase& c : nameCases)
        EXPECT_EQ(NameNormalization::canonical(c.name), c.key) << (c.name ? *c.name : "(absent)");
}

TEST(NameNormalizationTest, CanonicallyEquivalentSpellingsGiveEqualKeys)
{
    const std::string composed = "Caf\xC3\xA9 Street";     // é as one code point
    const std::string decomposed = "Cafe\xCC\x81 Street";  // e + combining acute
    EXPECT_EQ(NameNormalization::canonical(composed), "CAF\xC3\x89 ST");
    EXPECT_EQ(NameNormalization::canonical(decomposed), NameNormalization::canonical(composed));
    // A combining mark continues a word: no boundary between it and its letter.
    EXPECT_EQ(NameNormalization::canonical("Lane\xCC\x81 Road"), "LAN\xC3\x89 RD");
}

TEST(NameNormalizationTest, SafeFromSeveralThreads)
{
    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so no lock is needed; they are
    // read only after every join.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 200; ++round) {
                for (const NameCase& c : nameCases) {
                    // Distinct inputs per round keep the per-thread memo from answering everything.
                    std::string suffix(1, ' ');
                    // Round stays below 1000, so t * 1000 + round gives every thread and round its
                    // own suffix, e.g. thread 2, round 5 gives " 2005".
                    suffix += std::to_string(t * 1000 + round);
                    // Absent and empty names are skipped; names whose key is empty, such as "." or
                    // "   ", still run and are handled by the expected-key rule below.
                    if (!c.name || c.name->empty())
                        continue;
                    const std::string key = NameNormalization::canonical(*c.name + suffix);
                    // With an empty key only the number should remain: "..." plus " 2005" expects
                    // "2005", while "North Main Street 2005" expects "N MAIN ST 2005".
                    const std::string expected = c.key.empty() ? suffix.substr(1) : c.key + suffix;
                    if (key != expected)
                        ++failures[t];
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace
} // namespace ridgeloom
