// What every benchmark program shares: a scratch folder, a reporter that keeps the medians, and
// the rows each program gives to docs/benchmarks.md.
#pragma once

#include "ScratchDir.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Prints as usual and keeps the median wall and CPU time of every benchmark, by its function
// name and its argument ("" without one), in the benchmark's time unit.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double wall, cpu;
        std::map<std::string, double> counters; // the benchmark's own figures, by name

        // A counter's median; 0 when the benchmark gave none of that name.
        double counter(const std::string &name) const
        {
            const auto found = counters.find(name);
            return found == counters.end() ? 0 : found->second;
        }
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                Times &times = medians[run.run_name.function_name][run.run_name.args];
                times = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), {}};
                for (const auto &[name, counter] : run.counters)
                    times.counters[name] = counter.value;
            }
    }

    // The medians of one benchmark and argument; nullptr when it did not run.
    const Times *median(const std::string &name, const std::string &args = {}) const
    {
        const auto byName = medians.find(name);
        if (byName == medians.end())
            return nullptr;
        const auto byArgs = byName->second.find(args);
        return byArgs == byName->second.end() ? nullptr : &byArgs->second;
    }

    std::map<std::string, std::map<std::string, Times>> medians; // name -> argument -> times
};

// Appends one row of figures (Markdown table cells) to the file that QUENLO_BENCH_SUMMARY names:
// `make bench` names one per program and builds docs/benchmarks.md from them. Without it, nothing.
inline void summaryRow(const std::vector<std::string> &cells)
{
    const char *path = std::getenv("QUENLO_BENCH_SUMMARY");
    if (!path || !*path)
        return;
    std::ofstream out(path, std::ios::app);
    out << '|';
    for (const std::string &cell : cells)
        out << ' ' << cell << " |";
    out << '\n';
}

// value with digits after the point.
inline std::string fixed(double value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}
