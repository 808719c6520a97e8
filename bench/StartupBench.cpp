// Time from process start to the main window's first paint: the program in an empty folder and
// with a store of 1,000 items, against a bare Qt program showing an empty window of the same size.
// Each run is a fresh process under the offscreen platform; ratios are of medians from one run,
// whose repetitions are interleaved at random so that a slower spell of the machine weighs on all.
#include "DataFile.h"
#include "Store.h"

#include "BenchSupport.h"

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

void startup(benchmark::State &state, const char *probe, int items)
{
    const fs::path folder = makeFolder("quenlo-startup-bench", items);
    const std::string program = probeDir + "/" + probe;
    for (auto _ : state) {
        runProcess(program, folder);
        // the probe exits without closing, so the store is untouched; drop the working file
        fs::remove(folder / WorkFileName);
    }
    fs::remove_all(folder);
}

void BM_BareWindow(benchmark::State &state) { startup(state, "StartupProbeBare", 0); }
void BM_EmptyFolder(benchmark::State &state) { startup(state, "StartupProbe", 0); }
void BM_Store1000(benchmark::State &state) { startup(state, "StartupProbe", 1000); }

BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(9);
BENCHMARK(BM_EmptyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(9);
BENCHMARK(BM_Store1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(9);

}  // namespace

int main(int argc, char **argv)
{
    probeDir = fs::absolute(fs::path(argv[0])).parent_path().string();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // interleaving first, so that a flag on the command line can still turn it off
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all") {
        // each start from the store writes a 65 MB working file: its disk traffic would slow
        // the other starts it is interleaved with, so it runs after them
        benchmark::RunSpecifiedBenchmarks(&reporter, "BM_BareWindow|BM_EmptyFolder");
        benchmark::RunSpecifiedBenchmarks(&reporter, "BM_Store1000");
    } else {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    const auto ratio = [&](const char *label, const char *name, double target) {
        const auto *a = reporter.median(name), *b = reporter.median("BM_BareWindow");
        if (a && b)
            std::printf("%s/bare window ratio: %.2f%s\n", label, a->wall / b->wall,
                        target > 0 ? (" (target <= " + std::to_string(target).substr(0, 3) + ")").c_str() : "");
    };
    ratio("empty folder", "BM_EmptyFolder", 1.5);
    ratio("1,000-item store", "BM_Store1000", 0);
    return 0;
}
