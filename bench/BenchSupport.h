// What every benchmark program shares: a scratch folder and a reporter that keeps the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

// A fresh folder under the system's temporary folder, removed with its content.
class ScratchDir {
  public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenlo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string file(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

  private:
    std::string m_path;
};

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

    std::map<std::string, std::map<std::string, Times>> medians;  // name -> argument -> times
};
