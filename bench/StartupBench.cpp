// Time from process start to the main window's first paint: the program in an empty folder and
// with a store of 1,000 items, against a bare Qt program showing an empty window of the same size.
// For scale, the same bare window with one label in the program's font: the least any window
// that shows text pays for the font set-up.
// Each run is a fresh process under the offscreen platform.
#include "DataFile.h"
#include "Store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/wait.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::string probeDir;  // folder of the probe executables

// Runs program in folder and waits for it; throws unless it exits with 0.
void runProcess(const std::string &program, const fs::path &folder)
{
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    fs::current_path(previous);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("probe failed: " + program);
}

fs::path makeFolder(const char *name, int items)
{
    const fs::path folder = fs::temp_directory_path() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (items > 0) {
        ItemTable table;
        for (int r = 1; r <= items; ++r) {
            table.setCell(ColType, r, words::TypeAddition);
            table.setCell(ColName, r, "item " + std::to_string(r));
            table.setCell(ColDone, r, r % 2 ? words::DoneYes : words::DoneNo);
            std::string text;
            for (int line = 0; line < 3 + r % 8; ++line)
                text += "line " + std::to_string(line) + " of item " + std::to_string(r) + LineSeparator;
            table.setCell(ColText, r, text);
        }
        Store(folder.string()).close(table, items + 1);
    }
    return folder;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double secondsToRun(const std::string &program, const fs::path &folder)
{
    const auto start = std::chrono::steady_clock::now();
    runProcess(program, folder);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, double> ratios;  // case -> median ratio to the bare window

// Each iteration starts the bare window and the program once each, back to back and in turns
// first, and the ratio is the median of the pairs' ratios: a slow spell of the machine falls on
// both halves of a pair, so it hardly moves the ratio. The time shown is the program's.
void startupAgainstBare(benchmark::State &state, const char *probe, int items, const char *name)
{
    const fs::path folder = makeFolder("quenlo-startup-bench", items);
    const std::string program = probeDir + "/" + probe, bare = probeDir + "/StartupProbeBare";
    std::vector<double> programTimes, bareTimes, pairRatios;
    for (auto _ : state) {
        const bool bareFirst = programTimes.size() % 2 == 0;
        const double before = bareFirst ? secondsToRun(bare, folder) : 0;
        const double own = secondsToRun(program, folder);
        // the probe exits without closing, so the store is untouched; drop the working file
        fs::remove(folder / WorkFileName);
        const double bareTime = bareFirst ? before : secondsToRun(bare, folder);
        state.SetIterationTime(own);
        programTimes.push_back(own);
        bareTimes.push_back(bareTime);
        pairRatios.push_back(own / bareTime);
    }
    fs::remove_all(folder);
    state.counters["program_ms"] = median(programTimes) * 1e3;
    state.counters["bare_ms"] = median(bareTimes) * 1e3;
    state.counters["ratio"] = ratios[name] = median(pairRatios);
}

void BM_EmptyFolder(benchmark::State &state) { startupAgainstBare(state, "StartupProbe", 0, "empty"); }
void BM_Store1000(benchmark::State &state) { startupAgainstBare(state, "StartupProbe", 1000, "store"); }
void BM_OneLabel(benchmark::State &state) { startupAgainstBare(state, "StartupProbeText", 0, "label"); }

BENCHMARK(BM_EmptyFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_OneLabel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_Store1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char **argv)
{
    probeDir = fs::absolute(fs::path(argv[0])).parent_path().string();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto print = [](const char *label, const std::string &name, const char *target) {
        const auto found = ratios.find(name);
        if (found != ratios.end())
            std::printf("%s/bare window ratio: %.2f%s\n", label, found->second, target);
    };
    print("empty folder", "empty", " (target <= 1.5)");
    print("1,000-item store", "store", "");
    print("bare window with one label", "label", " (for scale)");
    return 0;
}
