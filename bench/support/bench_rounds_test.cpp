// SPDX-License-Identifier: Apache-2.0
// The statistics and goal lines the benchmark figures rest on: a wrong
// quartile or a goal judged the wrong way round would mislead every reader
// of the table.
#include "bench_rounds.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(BenchRounds, QuartilesInterpolateBetweenSortedValues) {
    // Unsorted on purpose. Five values put the quartiles at positions 1, 2 and 3, exactly on an
    // element.
    const phbench::Spread spread = phbench::spreadOf({9, 1, 5, 3, 7});
    EXPECT_DOUBLE_EQ(spread.median, 5);
    EXPECT_DOUBLE_EQ(spread.low, 3);
    EXPECT_DOUBLE_EQ(spread.high, 7);

    // Four values put them at positions 0.75, 1.5 and 2.25, so each one has to be interpolated.
    const phbench::Spread even = phbench::spreadOf({4, 1, 3, 2});
    EXPECT_DOUBLE_EQ(even.median, 2.5);
    EXPECT_DOUBLE_EQ(even.low, 1.75);
    EXPECT_DOUBLE_EQ(even.high, 3.25);
}

TEST(BenchRounds, OneOutlierMovesNeitherMedianNorQuartiles) {
    // The third quartile of nine values sits at position 6, and the outlier sorts to position 8.
    const phbench::Spread spread = phbench::spreadOf({1, 1, 1, 1, 1, 1, 1, 1, 1000});
    EXPECT_DOUBLE_EQ(spread.median, 1);
    EXPECT_DOUBLE_EQ(spread.high, 1);
}

TEST(BenchRounds, RatiosPairRoundsAndSkipZeroDenominators) {
    // Round 0 gives 2 / 1, round 1 is skipped for its zero, round 2 gives 8 / 4, and the fourth
    // denominator has no partner.
    EXPECT_EQ(phbench::ratiosOf({2, 3, 8}, {1, 0, 4, 5}), (std::vector<double>{2, 2}));
}

TEST(BenchRounds, TwoContendersAlternateWhoGoesFirst) {
    std::vector<std::pair<int, std::size_t>> turns;
    phbench::interleave(3, 2, [&](int round, std::size_t who) { turns.emplace_back(round, who); });
    const std::vector<std::pair<int, std::size_t>> expected = {{0, 0}, {0, 1}, {1, 1},
                                                               {1, 0}, {2, 0}, {2, 1}};
    EXPECT_EQ(turns, expected);
}

TEST(BenchRounds, GoalIsJudgedOnTheMedianInTheRightDirection) {
    // The low quartile is below 0.8 and the median above it, so judging on the wrong field would
    // turn the first result around.
    const phbench::Spread spread{0.85, 0.79, 0.87};
    EXPECT_EQ(phbench::goalLine("filter / floor", phbench::Compare::AtLeast, 0.8, spread),
              "goal: filter / floor >= 0.8: met (0.850, spread 0.790-0.870)");
    EXPECT_EQ(phbench::goalLine("worker / floor", phbench::Compare::AtMost, 0.8, spread),
              "goal: worker / floor <= 0.8: missed (0.850, spread 0.790-0.870)");
    // A plain double selects the overload for a single measurement, which prints no spread.
    EXPECT_EQ(phbench::goalLine("growth in bytes", phbench::Compare::AtMost, 45056, 4096.0),
              "goal: growth in bytes <= 45056: met (4096)");
}

// A benchmark that could not run must not end with status 0, as if its
// figures were there.
TEST(BenchRounds, AFailureEndsTheRunWithStatusOne) {
    EXPECT_EQ(phbench::runReported("bench", [] { return 0; }), 0);
    // A status other than 0 comes back unchanged, not folded into 1.
    EXPECT_EQ(phbench::runReported("bench", [] { return 2; }), 2);
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a function returning int.
    EXPECT_EQ(phbench::runReported("bench", []() -> int { phbench::fail("no printer"); }), 1);
}

TEST(BenchRounds, CountsRefuseWhatIsNotAPositiveNumber) {
    EXPECT_EQ(phbench::parseCount("21"), 21);
    // These fail in turn as empty, below 1 (twice), followed by a stray character, and too large
    // for a long.
    for (const char* bad : {"", "0", "-3", "7x", "99999999999999999999"}) {
        EXPECT_FALSE(phbench::parseCount(bad).has_value()) << bad;
    }
}

} // namespace
