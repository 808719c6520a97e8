// What every benchmark program shares: a scratch folder and a reporter that keeps the medians.
#pragma once

#include "ScratchDir.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints as usual and keeps the median wall and CPU time of every benchmark, by its function
// name and its argument ("" without one), in the benchmark's time unit.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double wall, cpu;
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name][run.run_name.args] = {run.GetAdjustedRealTime(),
                                                                          run.GetAdjustedCPUTime()};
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
