// SPDX-License-Identifier: Apache-2.0
// What the three benchmarks share so that one run tells the truth: the
// contenders take turns round by round, optionally on one processor, and
// every figure is a median with its interquartile spread; each goal ends as
// one line that says whether the median met it.
//
// A goal line reads
//   goal: <what> >= 0.8: met (0.85, spread 0.84-0.87)
// where the first figure is the median over the rounds and the spread runs
// from the first to the third quartile. A goal is a figure, never a test:
// a missed goal does not change a benchmark's exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phbench {

// Enough rounds that the median and quartiles of one run are steady on a
// shared two-core machine; PH_BENCH_ROUNDS or --rounds overrides it.
inline constexpr int kDefaultRounds = 21;

struct Spread {
    double median = 0;
    double low = 0;  // first quartile
    double high = 0; // third quartile
};

// Quartiles by linear interpolation between the sorted values; all zero
// for no values.
Spread spreadOf(std::vector<double> values);

// numerators[i] / denominators[i] for each round both have: a ratio is
// taken within a round, where both contenders met the same neighbours.
std::vector<double> ratiosOf(const std::vector<double>& numerators,
                             const std::vector<double>& denominators);

// Turns of `contenders` over `rounds` rounds: in round r the first turn
// goes to contender r % contenders and the others follow in order, so with
// two the order alternates (A, floor, floor, A, ...) and neither always runs
// straight after the other.
void interleave(int rounds, std::size_t contenders,
                const std::function<void(int round, std::size_t who)>& turn);

// A count from the command line or the environment: 1 to 1000000, or
// nothing.
std::optional<int> parseCount(std::string_view text);
// PH_BENCH_ROUNDS when it holds a count, else kDefaultRounds.
int defaultRounds();

// Where the measured processes run. "off" leaves them where the scheduler
// puts them; a CPU number, or "" for the last CPU this process may use,
// binds this process, and so every child it starts afterwards, to that one
// processor. Every contender here waits for its partner at each step, so
// one processor costs no parallelism and spares the cross-processor
// wake-ups and migrations that made runs disagree. Answers the line to
// print about what was done (or why not).
std::string pinToOneCpu(std::string_view request);
// --pin's value when given, else PH_BENCH_PIN, else "" (pin to the last
// CPU).
std::string pinRequest(const std::optional<std::string>& option);

enum class Compare { AtLeast, AtMost };

// "goal: <what> >= 0.8: met (0.85, spread 0.84-0.87)", judged on the
// median.
std::string goalLine(std::string_view what, Compare compare, double threshold,
                     const Spread& figure);
// The same for a single measurement: "goal: <what> <= 4096: met (0)".
std::string goalLine(std::string_view what, Compare compare, double threshold, double figure);

// "0.851 (spread 0.840-0.870)"
std::string describe(const Spread& figure);

// Pins as pinRequest(option) asks and prints the line pinToOneCpu answers.
void pinAsAsked(const std::optional<std::string>& option);

// A benchmark that cannot go on throws through fail(); runReported
// catches it at the top: it runs `run` and answers its status, or prints
// "PROGRAM: MESSAGE" on standard error and answers 1.
[[noreturn]] void fail(const std::string& message);
int runReported(std::string_view program, const std::function<int()>& run);

} // namespace phbench
