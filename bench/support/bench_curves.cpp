// SPDX-License-Identifier: Apache-2.0
// Cost curves, their slopes, goals and data file; see bench_curves.h.
#include "bench_curves.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace phbench {

namespace {

// The two vectors run in parallel and hold natural logarithms. Because pairs can be dropped, an
// index here need not match an index into the sizes the points came from.
struct LogPoints {
    std::vector<double> x;
    std::vector<double> y;
};

// Only positive pairs have a logarithm; a size with a zero figure (a time
// below the clock's grain) is left out rather than taken as minus infinity.
LogPoints logPoints(const std::vector<double>& sizes, const std::vector<double>& values) {
    LogPoints points;
    for (std::size_t i = 0; i < sizes.size() && i < values.size(); ++i) {
        if (sizes[i] > 0 && values[i] > 0) {
            points.x.push_back(std::log(sizes[i]));
            points.y.push_back(std::log(values[i]));
        }
    }
    return points;
}

// The pattern must take exactly one double; text longer than 63 characters is cut short.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string slopeText(const Slopes& slopes) {
    return format("%.2f", slopes.judged()) + " (fit " + format("%.2f", slopes.fit) +
           ", top decade " + format("%.2f", slopes.top) + ")";
}

std::string slopeGoal(const std::string& what, double limit, const Slopes& slopes) {
    // The comparison uses the unrounded slope while the text shows two decimals, so a slope of
    // 1.104 against a limit of 1.1 prints as 1.10 and still reads "missed".
    const bool met = slopes.judged() <= limit;
    return "goal: " + what + " <= " + format("%g", limit) + ": " + (met ? "met" : "missed") + " (" +
           slopeText(slopes) + ")";
}

} // namespace

// Computes the covariance of the log points over the variance of their x. Sizes 10, 100, 1000 with
// values 2, 20, 200 give 1; values 2, 200, 20000 give 2.
double logLogSlope(const std::vector<double>& sizes, const std::vector<double>& values) {
    const LogPoints p = logPoints(sizes, values);
    const auto n = static_cast<double>(p.x.size());
    if (p.x.size() < 2) {
        return 0;
    }
    double meanX = 0;
    double meanY = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        meanX += p.x[i] / n;
        meanY += p.y[i] / n;
    }
    double across = 0;
    double spread = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        across += (p.x[i] - meanX) * (p.y[i] - meanY);
        spread += (p.x[i] - meanX) * (p.x[i] - meanX);
    }
    // The spread is zero when every usable size is the same; a flat 0 is returned instead of
    // dividing by it.
    return spread > 0 ? across / spread : 0;
}

// Takes the slope between just two points, the largest size and one about a decade below. On the
// ladder 10, 32, 100, 316, 1000, 3162, 10000 these are 10000 and 1000. The decade is shortened by
// one part in 1e9 so that rounding in the logarithms cannot shut out a size that is exactly a
// tenth of the top.
double topDecadeSlope(const std::vector<double>& sizes, const std::vector<double>& values) {
    const LogPoints p = logPoints(sizes, values);
    if (p.x.size() < 2) {
        return 0;
    }
    std::size_t top = 0;
    for (std::size_t i = 1; i < p.x.size(); ++i) {
        top = p.x[i] > p.x[top] ? i : top;
    }
    // The largest size at most a tenth of the top one; failing that, the
    // smallest of all.
    const double decadeBelow = p.x[top] - std::log(10.0) * (1 - 1e-9);
    // While low equals top, no size a decade below has been found. The top point cannot pass the
    // test itself, since decadeBelow lies under it.
    std::size_t low = top;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        if (p.x[i] <= decadeBelow && (low == top || p.x[i] > p.x[low])) {
            low = i;
        }
    }
    // Reached when the sizes span less than a decade: with 100, 200 and 500 the slope runs from
    // 100 to 500.
    if (low == top) {
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            low = p.x[i] < p.x[low] ? i : low;
        }
    }
    return p.x[top] > p.x[low] ? (p.y[top] - p.y[low]) / (p.x[top] - p.x[low]) : 0;
}

Slopes slopesOf(const std::vector<double>& sizes, const std::vector<double>& values) {
    return {logLogSlope(sizes, values), topDecadeSlope(sizes, values)};
}

// Rounding touches only the stored value; the running size stays unrounded, so errors do not build
// up. From 10 to 25000 by 10 this gives 10, 100, 1000, 10000, 25000. When first is not below last,
// the ladder is last alone.
std::vector<double> sizeLadder(double first, double last, double factor) {
    std::vector<double> sizes;
    // The small tolerance stops a product that lands a hair under last from adding a near
    // duplicate of it. A factor of 1 or less would never reach last, so it skips the loop.
    for (double size = first; size < last * (1 - 1e-6) && factor > 1; size *= factor) {
        sizes.push_back(std::round(size));
    }
    sizes.push_back(last);
    return sizes;
}

// measures_ is sized from the member sizes_, not from the parameter, which has been moved from by
// then. This relies on sizes_ being declared before measures_ in the class.
Curve::Curve(std::string id, std::string title, std::string unit, Growth growth,
             std::vector<double> sizes, std::string note)
    : id_(std::move(id)), title_(std::move(title)), unit_(std::move(unit)), growth_(growth),
      sizes_(std::move(sizes)), note_(std::move(note)), measures_(sizes_.size()) {}

void Curve::add(std::size_t point, const Measure& measure) {
    // Each round appends one measure to its size's list; at() throws for a point outside the
    // ladder.
    measures_.at(point).push_back(measure);
}

// The member pointer picks which double of Measure is gathered over the rounds. The point is not
// range-checked here, so callers must keep it below sizes_.size().
Spread Curve::spreadAt(std::size_t point, double Measure::*field) const {
    std::vector<double> values;
    for (const Measure& m : measures_[point]) {
        values.push_back(m.*field);
    }
    return spreadOf(std::move(values));
}

// The result has one entry per size in the order of sizes_, which the slope functions need because
// they pair the two by index.
std::vector<double> Curve::medians(double Measure::*field) const {
    std::vector<double> values;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        values.push_back(spreadAt(i, field).median);
    }
    return values;
}

std::vector<std::string> Curve::report(std::FILE* out) const {
    std::fprintf(out, "\n%s (%s; %s per size)\n", title_.c_str(), unit_.c_str(),
                 growth_ == Growth::Count ? "independent items" : "the size of one item");
    std::fprintf(out, "  %12s  %-28s  %-28s  %10s  %4s\n", unit_.c_str(), "CPU ms (spread)",
                 "elapsed ms (spread)", "peak KiB", "fds");
    int firstFds = -1;
    int lastFds = -1;
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        const Spread cpu = spreadAt(i, &Measure::cpuMs);
        const Spread elapsed = spreadAt(i, &Measure::elapsedMs);
        // Descriptors are taken from the last round added for the size, not as a median; -1 marks
        // a size with no measures or no count.
        const int fds = measures_[i].empty() ? -1 : measures_[i].back().descriptors;
        firstFds = i == 0 ? fds : firstFds;
        lastFds = fds;
        const std::string cpuText = format("%.3f", cpu.median) + " (" + format("%.3f", cpu.low) +
                                    "-" + format("%.3f", cpu.high) + ")";
        const std::string elapsedText = format("%.3f", elapsed.median) + " (" +
                                        format("%.3f", elapsed.low) + "-" +
                                        format("%.3f", elapsed.high) + ")";
        // The temporary string from to_string lives until the whole fprintf call ends, so its
        // c_str() stays valid for the print.
        std::fprintf(out, "  %12.0f  %-28s  %-28s  %10.0f  %4s\n", sizes_[i], cpuText.c_str(),
                     elapsedText.c_str(), spreadAt(i, &Measure::peakKiB).median,
                     fds < 0 ? "-" : std::to_string(fds).c_str());
    }
    const Slopes cpu = timeSlopes();
    const Slopes elapsed = slopesOf(sizes_, medians(&Measure::elapsedMs));
    const Slopes memory = memorySlopes();
    std::fprintf(out, "  slopes: CPU %s; elapsed %s; peak resident %s\n", slopeText(cpu).c_str(),
                 slopeText(elapsed).c_str(), slopeText(memory).c_str());
    // Two sizes are needed for a difference to divide by. Peaks of 4000 and 20000 KiB at 10 and
    // 10000 items give 16000 * 1024 / 9990, about 1640 bytes per item.
    if (growth_ == Growth::Size && sizes_.size() > 1) {
        const std::vector<double> peaks = medians(&Measure::peakKiB);
        std::fprintf(out, "  peak resident grows %.3g bytes per %s over the range\n",
                     (peaks.back() - peaks.front()) * 1024 / (sizes_.back() - sizes_.front()),
                     unit_.c_str());
    }
    if (!note_.empty()) {
        std::fprintf(out, "  note: %s\n", note_.c_str());
    }
    std::vector<std::string> goals;
    goals.push_back(slopeGoal(title_ + ": CPU time slope", kMaxTimeSlope, cpu));
    goals.push_back(slopeGoal(title_ + ": peak resident slope",
                              growth_ == Growth::Count ? kMaxFlatSlope : kMaxTimeSlope, memory));
    // Both ends must have been counted, or -1 would enter the difference. With 12 at the first
    // size and 14 at the last the figure is 2, over the limit of 0.
    if (firstFds >= 0 && lastFds >= 0) {
        goals.push_back(goalLine(title_ + ": descriptors gained from the first size to the last",
                                 Compare::AtMost, 0, static_cast<double>(lastFds - firstFds)));
    }
    return goals;
}

void Curve::writeData(std::FILE* out, std::string_view program) const {
    // One block per curve; the header line gives the plot's key texts,
    // without the program's name, which heads the plot.
    std::string_view title = title_;
    // The first comparison holds only if the title is at least as long as the program name, which
    // keeps the second substr in range. For "procwrap", the title "procwrap: conversations per
    // worker" becomes "conversations per worker".
    if (title.substr(0, program.size()) == program && title.substr(program.size(), 2) == ": ") {
        title.remove_prefix(program.size() + 2);
    }
    const int length = static_cast<int>(title.size());
    // Tabs separate the time key, the memory key and the id, so none of these texts may contain a
    // tab.
    std::fprintf(out, "%.*s (%s): time slope %.2f\t%.*s (%s): memory slope %.2f\t%s\n", length,
                 title.data(), unit_.c_str(), timeSlopes().judged(), length, title.data(),
                 unit_.c_str(), memorySlopes().judged(), id_.c_str());
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        const Spread cpu = spreadAt(i, &Measure::cpuMs);
        const Spread elapsed = spreadAt(i, &Measure::elapsedMs);
        // The column order must agree with the heading that writeCurveData puts at the top of the
        // file.
        std::fprintf(out, "%.0f\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%.0f\n", sizes_[i], cpu.median,
                     cpu.low, cpu.high, elapsed.median, elapsed.low, elapsed.high,
                     spreadAt(i, &Measure::peakKiB).median);
    }
}

bool writeCurveData(const std::string& path, std::string_view program,
                    const std::vector<Curve>& curves) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    std::fprintf(out,
                 "# %.*s cost curves: size, CPU ms (median, q1, q3), elapsed ms (median, "
                 "q1, q3), peak resident KiB\n",
                 static_cast<int>(program.size()), program.data());
    // Two blank lines between blocks, none after the last: gnuplot counts
    // a trailing separator as one more (empty) block.
    for (std::size_t i = 0; i < curves.size(); ++i) {
        std::fputs(i == 0 ? "" : "\n\n", out);
        curves[i].writeData(out, program);
    }
    // fclose writes out what is still buffered, so a failure at that point also makes the result
    // false.
    return std::fclose(out) == 0;
}

std::optional<CurveOptions> parseCurveOptions(int argc, char** argv) {
    CurveOptions options;
    // The program name, "--curves" and whole pairs make an even argc: "--curves --rounds 3" gives
    // 4, while a name lacking its value gives 3 and is refused.
    if (argc < 2 || std::string_view(argv[1]) != "--curves" || argc % 2 != 0) {
        return std::nullopt;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--rounds") {
            const std::optional<int> rounds = parseCount(argv[i + 1]);
            if (!rounds) {
                return std::nullopt;
            }
            options.rounds = *rounds;
        } else if (name == "--curve-data") {
            options.dataPath = argv[i + 1];
        } else if (name == "--pin") {
            options.pin = argv[i + 1];
        } else {
            // Unknown names are not rejected here, and repeats are all kept, whereas a repeated
            // --rounds, --curve-data or --pin keeps its last value.
            options.others.emplace_back(name, argv[i + 1]);
        }
    }
    return options;
}

void reportCurves(std::string_view program, const std::vector<Curve>& curves,
                  const std::string& dataPath) {
    std::vector<std::string> goals;
    for (const Curve& curve : curves) {
        for (std::string& goal : curve.report(stdout)) {
            goals.push_back(std::move(goal));
        }
    }
    std::printf("\n");
    for (const std::string& goal : goals) {
        std::printf("%s\n", goal.c_str());
    }
    // The figures are flushed before the data file is tried, so they are already out if writing it
    // fails.
    std::fflush(stdout);
    if (!dataPath.empty() && !writeCurveData(dataPath, program, curves)) {
        fail("cannot write " + dataPath);
    }
}

std::optional<LauncherReport> launcherReport(const std::vector<unsigned char>& output) {
    if (output.size() < 24) {
        return std::nullopt;
    }
    // The size check above keeps this pointer inside the output; whatever the child printed
    // earlier is ignored.
    const unsigned char* trailer = output.data() + output.size() - 24;
    const auto le64 = [&](std::size_t at) {
        double value = 0;
        // Reads from the highest byte down, so the lowest address is least significant: bytes 16,
        // 39 and then zeros give 39 * 256 + 16 = 10000.
        for (std::size_t i = 8; i > 0; --i) {
            value = value * 256 + trailer[at + i - 1];
        }
        return value;
    };
    // The first two numbers are summed and divided by 1000 to reach milliseconds, so 1500 and 500
    // give 2 ms; the third is taken as KiB unchanged.
    return LauncherReport{(le64(0) + le64(8)) / 1000, le64(16)};
}

double processCpuMs(pid_t pid) {
    // The scheduler's own count of nanoseconds on a processor, user and
    // system time alike, finer than the ticks of /proc/PID/stat.
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    // If the file cannot be opened, the extraction leaves this value alone and the division turns
    // it into the -1 that means unreadable.
    double nanoseconds = -1e6;
    in >> nanoseconds;
    return nanoseconds / 1e6;
}

double peakResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // atof skips the padding after the six-character label and stops at the unit, so
            // "VmHWM:  5120 kB" gives 5120.
            return std::atof(line.c_str() + 6);
        }
    }
    // Also reached when the status file has no such line, as for a process that has exited but has
    // not been waited for.
    return -1;
}

int openDescriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the other entries are named by descriptor number. The descriptor
        // opendir uses belongs to the calling process, so it does not add to another process's
        // count.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

} // namespace phbench
