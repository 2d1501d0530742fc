// SPDX-License-Identifier: Apache-2.0
// Cost curves: how a program's time and memory grow with the amount of work
// it is given. Each curve runs one kind of work at sizes spread over several
// decades, a few rounds per size, and records per size the processor time
// and elapsed time of the work (medians with their spread) and the peak
// resident size of the process that did it.
//
// The figure of a curve is its slope on log-log axes: 1 where cost grows
// in proportion to the work, 2 where it grows with its square, 0 where it
// stays flat. Two slopes are given, because a fixed cost (a process start,
// a library load) pulls a fit over the whole range below the truth: the
// least-squares fit over every size, and the slope over the top decade
// alone, where a fixed cost weighs least and a step that grows with the
// square shows most. A goal is judged on the larger of the two.
//
// Goals: time grows at most linearly (slope <= 1.1) in every curve; peak
// resident size stays flat (slope <= 0.05) where the work is a count of
// independent items, and grows at most linearly (slope <= 1.1) where it is
// the size of one item; descriptors stay flat where they are counted.
//
// The figures also go to a tab-separated file, one block per curve, that
// bench/plot-curves.gp draws.
#pragma once

#include "bench_rounds.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace phbench {

// Rounds per size unless --rounds says otherwise: a curve has many sizes,
// and a slope over three decades is steady with fewer rounds than a ratio
// near 1.
inline constexpr int kCurveRounds = 5;

inline constexpr double kMaxTimeSlope = 1.1;
inline constexpr double kMaxFlatSlope = 0.05;

// What the size of a curve counts, which decides its memory goal.
enum class Growth {
    Count, // independent items (requests, directives, pages): memory flat
    Size,  // the size of one item (a payload, a page): memory at most linear
};

struct Measure {
    double cpuMs = 0;     // processor time of the measured process(es)
    double elapsedMs = 0; // wall-clock time of the work
    double peakKiB = 0;   // peak resident size (VmHWM) after the work
    int descriptors = -1; // open descriptors after the work; -1: not counted
};

// Least-squares slope of log(values) over log(sizes); 0 for fewer than two
// usable points (both positive).
double logLogSlope(const std::vector<double>& sizes, const std::vector<double>& values);
// The slope from the largest size down to the largest size at most a tenth
// of it (or the smallest size, when none is); 0 for fewer than two points.
double topDecadeSlope(const std::vector<double>& sizes, const std::vector<double>& values);

struct Slopes {
    double fit = 0;
    double top = 0;
    double judged() const { return fit > top ? fit : top; }
};
Slopes slopesOf(const std::vector<double>& sizes, const std::vector<double>& values);

class Curve {
public:
    // id names the curve in the data file (no spaces); unit is what a size
    // counts ("items", "bytes"); note, when given, is printed beside the
    // figures (for example where the work itself orders a cost).
    Curve(std::string id, std::string title, std::string unit, Growth growth,
          std::vector<double> sizes, std::string note = {});

    const std::vector<double>& sizes() const { return sizes_; }
    void add(std::size_t point, const Measure& measure);

    // Prints the table and the slopes to out and returns the goal lines.
    std::vector<std::string> report(std::FILE* out) const;
    // Appends this curve's block to a data file for the plot.
    void writeData(std::FILE* out, std::string_view program) const;

    std::vector<double> medians(double Measure::*field) const;
    Slopes timeSlopes() const { return slopesOf(sizes_, medians(&Measure::cpuMs)); }
    Slopes memorySlopes() const { return slopesOf(sizes_, medians(&Measure::peakKiB)); }

private:
    Spread spreadAt(std::size_t point, double Measure::*field) const;

    std::string id_;
    std::string title_;
    std::string unit_;
    Growth growth_;
    std::vector<double> sizes_;
    std::string note_;
    std::vector<std::vector<Measure>> measures_;
};

// Sizes from `first` to `last`, each `factor` times the one before (the
// last one kept even when the factor overshoots it).
std::vector<double> sizeLadder(double first, double last, double factor);

// The data file given with --curve-data, or "" for none: the curves of one
// program written as tab-separated blocks.
bool writeCurveData(const std::string& path, std::string_view program,
                    const std::vector<Curve>& curves);

// A curve mode's command line: argv[1] is "--curves", then "--name value"
// pairs. --rounds, --curve-data and --pin are taken here; the others are
// left for the benchmark, in order. Nothing for a bad count or a name
// without its value.
struct CurveOptions {
    int rounds = kCurveRounds;
    std::string dataPath;
    std::optional<std::string> pin;
    std::vector<std::pair<std::string, std::string>> others;
};
std::optional<CurveOptions> parseCurveOptions(int argc, char** argv);

// Prints every curve's report and then all their goal lines together, and
// writes the data file when a path is given; fails (fail, bench_rounds.h)
// when it cannot be written.
void reportCurves(std::string_view program, const std::vector<Curve>& curves,
                  const std::string& dataPath);

// What ph_bench_launcher reports of its child: the last 24 bytes of its
// standard output. Nothing when the output is shorter.
struct LauncherReport {
    double cpuMs = 0;
    double peakKiB = 0;
};
std::optional<LauncherReport> launcherReport(const std::vector<unsigned char>& output);

// Of a running process of ours, from /proc: processor time so far (ms),
// peak resident size (KiB) and open descriptors; -1 when unreadable.
double processCpuMs(pid_t pid);
double peakResidentKiB(pid_t pid);
int openDescriptors(pid_t pid);

} // namespace phbench
