// SPDX-License-Identifier: Apache-2.0
// Rounds, spreads, pinning and goal lines of the benchmarks; see
// bench_rounds.h.
#include "bench_rounds.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace phbench {

namespace {

// Ratios near 1 want three decimals; counts (bytes, per second) none.
std::string figureText(double value) {
    // Room for 63 characters; snprintf cuts a longer figure short and still ends it with a zero
    // byte.
    char text[64];
    // Decided on the unrounded value: 0.85 gives 0.850, while 1 gives 1 and 123.4 gives 123.
    const bool whole = std::fabs(value) >= 100 || value == std::floor(value);
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%.3f", value);
    return text;
}

// A goal is a round number as written: 0.8, 1.05, 45056.
std::string thresholdText(double value) {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros, which figureText would keep: 0.8
    // stays 0.8, not 0.800.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double quantile(const std::vector<double>& sorted, double fraction) {
    const double position = fraction * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    // Clamped for a position on the last element, as with a single value, where below + 1 would be
    // past the end.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

// A value equal to the threshold meets the goal in both directions.
bool met(Compare compare, double threshold, double value) {
    return compare == Compare::AtLeast ? value >= threshold : value <= threshold;
}

std::string goalHead(std::string_view what, Compare compare, double threshold, bool isMet) {
    return "goal: " + std::string(what) + (compare == Compare::AtLeast ? " >= " : " <= ") +
           thresholdText(threshold) + ": " + (isMet ? "met" : "missed");
}

// 0 to CPU_SETSIZE - 1, or -1.
int cpuNumber(std::string_view text) {
    int cpu = 0;
    for (const char digit : text) {
        // Testing the size before each multiplication keeps cpu from overflowing, however many
        // digits follow.
        if (digit < '0' || digit > '9' || cpu >= CPU_SETSIZE) {
            return -1;
        }
        cpu = cpu * 10 + (digit - '0');
    }
    // The loop tests cpu before it adds a digit, so the result of the last digit still has to be
    // tested here.
    return text.empty() || cpu >= CPU_SETSIZE ? -1 : cpu;
}

} // namespace

// Takes its own copy, so sorting leaves the caller's values in round order, which ratiosOf relies
// on to pair them.
Spread spreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    // The order follows the fields of Spread: median, low, high.
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)};
}

std::vector<double> ratiosOf(const std::vector<double>& numerators,
                             const std::vector<double>& denominators) {
    std::vector<double> ratios;
    const std::size_t count = std::min(numerators.size(), denominators.size());
    for (std::size_t i = 0; i < count; ++i) {
        // A skipped round leaves no gap, so later ratios move up and an index in the result need
        // not be the round number.
        if (denominators[i] != 0) {
            ratios.push_back(numerators[i] / denominators[i]);
        }
    }
    return ratios;
}

void interleave(int rounds, std::size_t contenders,
                const std::function<void(int round, std::size_t who)>& turn) {
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < contenders; ++k) {
            // With three contenders, round 1 runs 1, 2, 0. With none, the inner loop never runs,
            // so there is no modulo by zero.
            turn(round, (static_cast<std::size_t>(round) + k) % contenders);
        }
    }
}

std::optional<int> parseCount(std::string_view text) {
    // strtol needs a terminating zero byte, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good count.
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || errno != 0 || value < 1 || value > 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

int defaultRounds() {
    const char* text = std::getenv("PH_BENCH_ROUNDS");
    // A value that parseCount refuses counts the same as an unset variable: the default applies
    // and nothing is reported.
    const std::optional<int> rounds = text != nullptr ? parseCount(text) : std::nullopt;
    return rounds.value_or(kDefaultRounds);
}

std::string pinRequest(const std::optional<std::string>& option) {
    // An option given as an empty string still wins over the environment.
    if (option) {
        return *option;
    }
    const char* text = std::getenv("PH_BENCH_PIN");
    return text != nullptr ? text : "";
}

std::string pinToOneCpu(std::string_view request) {
    if (request == "off") {
        return "pinning: off (the scheduler places every process)";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 means the calling thread; threads that already run keep their own mask, so
    // pinning belongs before any are started.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return std::string("pinning: not done (sched_getaffinity: ") + std::strerror(errno) + ")";
    }
    int cpu = -1;
    if (request.empty()) {
        // The last one: the first is where interrupts and most other
        // processes tend to land.
        for (int candidate = 0; candidate < CPU_SETSIZE; ++candidate) {
            if (CPU_ISSET(candidate, &allowed)) {
                // No break here: each allowed CPU replaces the one before, so a mask of 0, 2 and 3
                // gives 3.
                cpu = candidate;
            }
        }
    } else {
        cpu = cpuNumber(request);
        // The sign is tested first, so that CPU_ISSET is only asked about a number within the set.
        if (cpu < 0 || !CPU_ISSET(cpu, &allowed)) {
            return "pinning: not done (CPU " + std::string(request) + " is not one of ours)";
        }
    }
    if (cpu < 0) {
        return "pinning: not done (no CPU allowed)";
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        return std::string("pinning: not done (sched_setaffinity: ") + std::strerror(errno) + ")";
    }
    // The count comes from the mask read before binding, so it tells how many CPUs there were to
    // choose from.
    return "pinning: this benchmark and every process it starts run on CPU " + std::to_string(cpu) +
           " of " + std::to_string(CPU_COUNT(&allowed)) + " allowed";
}

std::string goalLine(std::string_view what, Compare compare, double threshold,
                     const Spread& figure) {
    // The unrounded median is judged but a rounded one printed: 0.7996 misses a goal of >= 0.8 and
    // still shows as 0.800.
    return goalHead(what, compare, threshold, met(compare, threshold, figure.median)) + " (" +
           describe(figure) + ")";
}

std::string goalLine(std::string_view what, Compare compare, double threshold, double figure) {
    return goalHead(what, compare, threshold, met(compare, threshold, figure)) + " (" +
           figureText(figure) + ")";
}

std::string describe(const Spread& figure) {
    // Each figure picks its decimals by itself, so a line can read 1, spread 0.990-1.010.
    return figureText(figure.median) + ", spread " + figureText(figure.low) + "-" +
           figureText(figure.high);
}

void pinAsAsked(const std::optional<std::string>& option) {
    std::printf("%s\n", pinToOneCpu(pinRequest(option)).c_str());
}

void fail(const std::string& message) {
    throw std::runtime_error(message);
}

int runReported(std::string_view program, const std::function<int()>& run) {
    try {
        // Only what derives from std::exception is turned into a status; anything else thrown
        // passes through.
        return run();
    } catch (const std::exception& error) {
        // The precision bounds the read, as program need not end with a zero byte.
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                     error.what());
        return 1;
    }
}

} // namespace phbench
