// The matcher's Viterbi recursion against a slow twin that tries every path through the trellis, on random
// trellises of many shapes: ties, unreachable steps (an infinite transition cost) and trellises no path crosses
// without one.
#include "matching/HMMMapMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ridgeloom {
namespace {

constexpr double unreachable = std::numeric_limits<double>::infinity();

// emission[i][j] is state j of layer i; cost[i][j * count(i - 1) + k] is the step from state k of layer i - 1 to
// state j of layer i (cost[0] is empty), laid out as the fast recursion takes them.
struct Trellis {
    std::vector<std::vector<double>> emission;
    std::vector<std::vector<double>> cost;

    size_t layers() const { return emission.size(); }
    size_t count(size_t layer) const { return emission[layer].size(); }
    double step(size_t layer, int32_t from, int32_t to) const
    {
        return cost[layer][static_cast<size_t>(to) * count(layer - 1) + static_cast<size_t>(from)];
    }
};

// ---- the slow twin ----

struct Scored {
    std::vector<int32_t> path;
    double score = 0;
};

// The best path through layers 0…last that ends in state `end` and takes no unreachable step, found by trying
// every such path. A path scores its first emission, then for each step the step's cost taken off and the next
// emission added, in that order. Among equal scores the path whose states, read from the last layer back to the
// first, are smaller first wins. Nothing when every path to `end` takes an unreachable step.
std::optional<Scored> bestEndingAt(const Trellis& t, size_t last, int32_t end)
{
    std::optional<Scored> best;
    std::vector<int32_t> path(last + 1, 0);
    path[last] = end;
    // An odometer whose fastest digit is layer 0, so paths come in the order of the tie rule.
    for (;;) {
        bool open = true;
        double score = t.emission[0][static_cast<size_t>(path[0])];
        for (size_t i = 1; i <= last && open; ++i) {
            const double cost = t.step(i, path[i - 1], path[i]);
            open = !std::isinf(cost);
            score = score - cost + t.emission[i][static_cast<size_t>(path[i])];
        }
        if (open && (!best || score > best->score)) best = Scored{path, score};
        size_t digit = 0;
        while (digit < last && ++path[digit] == static_cast<int32_t>(t.count(digit))) path[digit++] = 0;
        if (digit == last) break;
    }
    return best;
}

// The chosen state of every layer: the best path over every end state (the smallest on a tie). When no path
// crosses the trellis without an unreachable step, the matcher keeps state 0 of each layer from the last one
// backwards until it meets a state some open path reaches, and takes the best such path to it.
std::vector<int32_t> naiveViterbi(const Trellis& t)
{
    const size_t last = t.layers() - 1;
    std::optional<Scored> best;
    for (size_t j = 0; j < t.count(last); ++j) {
        auto found = bestEndingAt(t, last, static_cast<int32_t>(j));
        if (found && (!best || found->score > best->score)) best = std::move(found);
    }
    if (best) return best->path;
    std::vector<int32_t> chosen(t.layers(), 0);
    for (size_t i = last; i-- > 0;) {
        if (auto prefix = bestEndingAt(t, i, 0)) {
            std::copy(prefix->path.begin(), prefix->path.end(), chosen.begin());
            break;
        }
    }
    return chosen;
}

// ---- the fast one, and the trellises ----

std::vector<int32_t> fastViterbi(const Trellis& t)
{
    detail::Viterbi viterbi;
    viterbi.addFirst(t.emission[0].data(), static_cast<uint32_t>(t.count(0)));
    for (size_t i = 1; i < t.layers(); ++i)
        viterbi.add(t.cost[i].data(), t.emission[i].data(), static_cast<uint32_t>(t.count(i)));
    std::vector<int32_t> chosen;
    viterbi.backtrack(chosen);
    return chosen;
}

// Whole numbers keep every sum exact, so ties are real ties and both sides must break them alike; real numbers
// leave ties to chance, and only the score is compared.
enum class Values { whole, real };

Trellis randomTrellis(std::mt19937& random, size_t layers, size_t maxStates, double unreachableShare, Values values)
{
    std::uniform_int_distribution<size_t> states(1, maxStates);
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_real_distribution<double> real(0.0, 40.0);
    std::bernoulli_distribution cut(unreachableShare);
    const auto draw = [&] { return values == Values::whole ? double(small(random)) : real(random); };
    Trellis t;
    for (size_t i = 0; i < layers; ++i) {
        const size_t count = states(random);
        std::vector<double> emission(count);
        for (double& e : emission) e = -draw(); // log-likelihoods: never above 0
        std::vector<double> cost;
        if (i > 0) {
            cost.resize(count * t.count(i - 1));
            for (double& c : cost) c = cut(random) ? unreachable : draw();
        }
        t.emission.push_back(std::move(emission));
        t.cost.push_back(std::move(cost));
    }
    return t;
}

double scoreOf(const Trellis& t, const std::vector<int32_t>& path)
{
    double score = t.emission[0][static_cast<size_t>(path[0])];
    for (size_t i = 1; i < t.layers(); ++i)
        score = score - t.step(i, path[i - 1], path[i]) + t.emission[i][static_cast<size_t>(path[i])];
    return score;
}

std::string describe(const std::vector<int32_t>& path)
{
    std::string text;
    for (const int32_t s : path) text += std::to_string(s) + ' ';
    return text;
}

TEST(ViterbiTwinTest, WholeNumberTrellisesGiveTheSlowTwinsPathTiesIncluded)
{
    std::mt19937 random(20261215);
    int broken = 0;
    for (const double share : {0.0, 0.2, 0.6}) {
        for (size_t layers = 1; layers <= 7; ++layers) {
            for (int round = 0; round < 40; ++round) {
                const Trellis t = randomTrellis(random, layers, 4, share, Values::whole);
                const auto slow = naiveViterbi(t);
                const auto fast = fastViterbi(t);
                EXPECT_EQ(fast, slow) << "layers " << layers << ", round " << round << ", unreachable share " << share
                                      << ": fast " << describe(fast) << "slow " << describe(slow);
                broken += std::isinf(scoreOf(t, slow));
            }
        }
    }
    EXPECT_GT(broken, 0); // some trellises had no open path: the fallback was compared too
}

TEST(ViterbiTwinTest, RealNumberTrellisesReachTheSlowTwinsBestScore)
{
    std::mt19937 random(715);
    for (size_t layers = 2; layers <= 6; ++layers) {
        for (int round = 0; round < 60; ++round) {
            const Trellis t = randomTrellis(random, layers, 5, 0.1, Values::real);
            const double slow = scoreOf(t, naiveViterbi(t));
            const double fast = scoreOf(t, fastViterbi(t));
            if (std::isinf(slow)) {
                EXPECT_TRUE(std::isinf(fast)) << "layers " << layers << ", round " << round;
                continue;
            }
            EXPECT_NEAR(fast, slow, 1e-9 * (1.0 + std::fabs(slow))) << "layers " << layers << ", round " << round;
        }
    }
}

TEST(ViterbiTwinTest, SingleStatesAndSingleLayersAgree)
{
    // One state per layer: the only path, whatever the costs. One layer: the best emission, the first on a tie.
    std::mt19937 random(3);
    for (size_t layers = 1; layers <= 6; ++layers) {
        const Trellis t = randomTrellis(random, layers, 1, 0.3, Values::whole);
        EXPECT_EQ(fastViterbi(t), std::vector<int32_t>(layers, 0));
        EXPECT_EQ(naiveViterbi(t), std::vector<int32_t>(layers, 0));
    }
    const Trellis tie{{{-2.0, -1.0, -1.0, -3.0}}, {{}}};
    EXPECT_EQ(fastViterbi(tie), std::vector<int32_t>{1});
    EXPECT_EQ(naiveViterbi(tie), std::vector<int32_t>{1});
}

} // namespace
} // namespace ridgeloom
