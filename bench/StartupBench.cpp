// Time from process start to the main window's first paint: the program in an empty folder and
// with a store of 1,000 items, against a bare Qt program showing an empty window of the same size.
// For scale, the same bare window with one label in the program's font: the least any window
// that shows text pays for the font set-up.
// Each run is a fresh process under the offscreen platform, where starting the toolkit costs
// least and the program's own work weighs most; the empty folder is measured once more on an X
// server (Xvfb, when installed), as on a desktop.
#include "DataFile.h"
#include "Store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::string probeDir;  // folder of the probe executables
std::vector<std::string> probeEnvironment;  // environ with the platform to start on
std::string xDisplay;                       // the X server's display, once one runs

// Environment for the probes: this process's, with QT_QPA_PLATFORM (and DISPLAY) replaced.
void useEnvironment(const std::string &platform, const std::string &display = {})
{
    probeEnvironment.clear();
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("QT_QPA_PLATFORM=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0)
            probeEnvironment.push_back(text);
    }
    probeEnvironment.push_back("QT_QPA_PLATFORM=" + platform);
    if (!display.empty())
        probeEnvironment.push_back("DISPLAY=" + display);
}

// Runs program in folder and waits for it; throws unless it exits with 0.
void runProcess(const std::string &program, const fs::path &folder)
{
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    pid_t pid = 0;
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    std::vector<char *> env;
    for (std::string &entry : probeEnvironment)
        env.push_back(entry.data());
    env.push_back(nullptr);
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data());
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
void BM_EmptyFolderX11(benchmark::State &state)
{
    if (xDisplay.empty()) {
        state.SkipWithError("no X server (install xvfb)");
        for (auto _ : state) {
        }
        return;
    }
    useEnvironment("xcb", xDisplay);
    startupAgainstBare(state, "StartupProbe", 0, "x11");
    useEnvironment("offscreen");
}
void BM_Store1000(benchmark::State &state) { startupAgainstBare(state, "StartupProbe", 1000, "store"); }
void BM_OneLabel(benchmark::State &state) { startupAgainstBare(state, "StartupProbeText", 0, "label"); }

BENCHMARK(BM_EmptyFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_OneLabel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_Store1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_EmptyFolderX11)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);

// Starts Xvfb on a free display and returns its process (0 when it is not installed or fails);
// xDisplay then names the display.
pid_t startXServer()
{
    int ready[2];
    if (pipe(ready) != 0)
        return 0;
    const std::string fd = std::to_string(ready[1]);
    char *argv[] = {const_cast<char *>("Xvfb"), const_cast<char *>("-displayfd"), const_cast<char *>(fd.c_str()),
                    const_cast<char *>("-screen"), const_cast<char *>("0"), const_cast<char *>("1280x1024x24"),
                    const_cast<char *>("-nolisten"), const_cast<char *>("tcp"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // the server writes its display number once it accepts clients
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (spawned && poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (!spawned || number.empty()) {
        if (spawned) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return 0;
    }
    xDisplay = ":" + number;
    return pid;
}

}  // namespace

int main(int argc, char **argv)
{
    probeDir = fs::absolute(fs::path(argv[0])).parent_path().string();
    useEnvironment("offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const pid_t xServer = startXServer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (xServer > 0) {
        kill(xServer, SIGTERM);
        waitpid(xServer, nullptr, 0);
    }
    const auto print = [](const char *label, const std::string &name, const char *target) {
        const auto found = ratios.find(name);
        if (found != ratios.end())
            std::printf("%s/bare window ratio: %.2f%s\n", label, found->second, target);
    };
    print("empty folder", "empty", " (target <= 1.5)");
    print("1,000-item store", "store", "");
    print("bare window with one label", "label", " (for scale)");
    print("empty folder on an X server", "x11", " (target <= 1.5)");
    return 0;
}
