// SPDX-License-Identifier: Apache-2.0
// The slopes every cost curve is judged on: a slope read wrongly would pass
// a quadratic step for a linear one, or fail a flat memory curve.
#include "bench_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> power(const std::vector<double>& sizes, double exponent, double fixed = 0) {
    std::vector<double> values;
    for (double size : sizes) {
        values.push_back(fixed + 3 * std::pow(size, exponent));
    }
    return values;
}

TEST(BenchCurves, PowerLawsGiveTheirExponent) {
    const std::vector<double> sizes = phbench::sizeLadder(10, 10000, 10);
    ASSERT_EQ(sizes, (std::vector<double>{10, 100, 1000, 10000}));
    for (double exponent : {0.0, 0.5, 1.0, 2.0}) {
        const phbench::Slopes slopes = phbench::slopesOf(sizes, power(sizes, exponent));
        EXPECT_NEAR(slopes.fit, exponent, 1e-9) << exponent;
        EXPECT_NEAR(slopes.top, exponent, 1e-9) << exponent;
    }
}

TEST(BenchCurves, FixedCostHidesAQuadraticTailFromTheFitButNotFromTheTopDecade) {
    const std::vector<double> sizes = phbench::sizeLadder(10, 100000, std::sqrt(10.0));
    // A large fixed cost plus a term that grows with the square.
    const phbench::Slopes slopes = phbench::slopesOf(sizes, power(sizes, 2, 1e8));
    EXPECT_LT(slopes.fit, 1.1);
    EXPECT_GT(slopes.top, 1.5);
    EXPECT_DOUBLE_EQ(slopes.judged(), slopes.top);
}

TEST(BenchCurves, TopDecadeUsesTheLargestSizeATenthOfTheTopOrBelow) {
    // 4000 is more than a tenth of 10000, so the decade runs from 1000.
    const std::vector<double> sizes = {10, 1000, 4000, 10000};
    const std::vector<double> values = {1, 100, 1000, 1000};
    EXPECT_NEAR(phbench::topDecadeSlope(sizes, values), 1.0, 1e-9);
    // Less than a decade in all: the smallest size is the other end.
    EXPECT_NEAR(phbench::topDecadeSlope({100, 400}, {2, 8}), 1.0, 1e-9);
}

TEST(BenchCurves, PointsWithoutALogarithmAreLeftOut) {
    EXPECT_NEAR(phbench::logLogSlope({0, 10, 100, 1000}, {5, 10, 100, 1000}), 1.0, 1e-9);
    EXPECT_NEAR(phbench::logLogSlope({10, 100, 1000}, {0, 100, 1000}), 1.0, 1e-9);
    EXPECT_EQ(phbench::logLogSlope({10}, {10}), 0);
    EXPECT_EQ(phbench::topDecadeSlope({10, 100}, {0, 1}), 0);
}

TEST(BenchCurves, LadderKeepsTheLastSizeWhenTheFactorOvershootsIt) {
    EXPECT_EQ(phbench::sizeLadder(1, 20, 4), (std::vector<double>{1, 4, 16, 20}));
    EXPECT_EQ(phbench::sizeLadder(5, 5, 10), (std::vector<double>{5}));
}

} // namespace
