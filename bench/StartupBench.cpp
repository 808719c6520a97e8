// Time from process start to the main window's first paint: the program in an empty folder and
// with a store of 1,000 items, against a bare Qt program showing an empty window of the same size,
// and against the same bare window with one label in the program's font: the least any window that
// shows text pays for the font set-up, the floor the program's start is held to.
// Each run is a fresh process under the offscreen platform, where starting the toolkit costs
// least and the program's own work weighs most; the empty folder is measured once more on an X
// server (Xvfb, when installed), as on a desktop, with a session bus of its own and without any.
#include "BenchSupport.h"
#include "DataFile.h"
#include "FullText.h"
#include "Store.h"
#include "Vocabulary.h"
#include "XServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

using Environment = std::vector<std::string>;

std::string probeDir; // folder of the probe executables

// This process's environment with QT_QPA_PLATFORM (and DISPLAY) replaced; extra entries replace
// those of the same names.
Environment environmentFor(const std::string &platform, const std::string &display = {},
                           const Environment &extra = {})
{
    Environment replaced = extra;
    replaced.push_back("QT_QPA_PLATFORM=" + platform);
    if (!display.empty())
        replaced.push_back("DISPLAY=" + display);
    const auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=') + 1); };
    Environment result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) != 0 &&
            std::none_of(replaced.begin(), replaced.end(),
                         [&](const std::string &r) { return text.rfind(nameOf(r), 0) == 0; }))
            result.push_back(text);
    }
    for (const std::string &entry : replaced)
        if (entry.back() != '=') // a name alone removes it
            result.push_back(entry);
    return result;
}

// Runs program in folder with env and returns how long it took; throws unless it exits with 0.
double secondsToRun(const std::string &program, const std::string &folder, Environment &env)
{
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    const fs::path previous = fs::current_path();
    const auto start = std::chrono::steady_clock::now();
    fs::current_path(folder);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    fs::current_path(previous);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("probe failed: " + program);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Stores items 1..count in folder, as a close would.
void writeStore(const std::string &folder, int count)
{
    ItemList list;
    ItemTable &table = list.cells;
    for (int r = 1; r <= count; ++r) {
        table.setCell(ColType, r, words::TypeAddition);
        table.setCell(ColName, r, "item " + std::to_string(r));
        table.setCell(ColDone, r, r % 2 ? words::DoneYes : words::DoneNo);
        std::string text;
        for (int line = 0; line < 3 + r % 8; ++line)
            text += "line " + std::to_string(line) + " of item " + std::to_string(r) + LineSeparator;
        table.setCell(ColText, r, text);
    }
    list.NextRow = count + 1;
    Store(folder).close(list);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The medians of one case: the ratio of the pairs, and the program's and the bare window's times.
struct Startup {
    double ratio, programMs, bareMs;
};
std::map<std::string, Startup> results; // by case

// Each iteration starts the floor (by default the bare window) and the program once each, back to
// back and in turns first, and the ratio is the median of the pairs' ratios: a slow spell of the
// machine falls on both halves of a pair, so it hardly moves the ratio. The time shown is the
// program's.
void startupAgainstBare(benchmark::State &state, const char *probe, int items, const char *name,
                        Environment env = environmentFor("offscreen"), const char *floor = "StartupProbeBare")
{
    const ScratchDir folder("quenlo-startup-bench");
    if (items > 0)
        writeStore(folder.path(), items);
    const std::string program = probeDir + "/" + probe, bare = probeDir + "/" + floor;
    std::vector<double> programTimes, bareTimes, pairRatios;
    for (auto _ : state) {
        const bool bareFirst = programTimes.size() % 2 == 0;
        const double before = bareFirst ? secondsToRun(bare, folder.path(), env) : 0;
        const double own = secondsToRun(program, folder.path(), env);
        // the probe exits without closing, so the store is untouched; drop the working file
        fs::remove(folder.file(WorkFileName));
        const double bareTime = bareFirst ? before : secondsToRun(bare, folder.path(), env);
        state.SetIterationTime(own);
        programTimes.push_back(own);
        bareTimes.push_back(bareTime);
        pairRatios.push_back(own / bareTime);
    }
    const Startup result{median(pairRatios), median(programTimes) * 1e3, median(bareTimes) * 1e3};
    state.counters["program_ms"] = result.programMs;
    state.counters["bare_ms"] = result.bareMs;
    state.counters["ratio"] = result.ratio;
    results[name] = result;
}

// A session bus of its own (dbus-daemon) while it lives; address() is empty when it could not start.
class SessionBus {
  public:
    SessionBus()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const std::string fd = "--print-address=" + std::to_string(ready[1]);
        const char *args[] = {"dbus-daemon", "--session", "--nofork", fd.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        if (posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char **>(args), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        close(ready[0]);
    }
    ~SessionBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    const std::string &address() const { return m_address; }

  private:
    pid_t m_pid = 0;
    std::string m_address;
};

void BM_EmptyFolder(benchmark::State &state)
{
    startupAgainstBare(state, "StartupProbe", 0, "empty");
}
void BM_OneLabel(benchmark::State &state)
{
    startupAgainstBare(state, "StartupProbeText", 0, "label");
}
void BM_Store1000(benchmark::State &state)
{
    startupAgainstBare(state, "StartupProbe", 1000, "store");
}
// On an X server with a session bus of its own, and on one without any (a bare window manager,
// ssh -X): no DBUS_SESSION_BUS_ADDRESS and no bus in an empty runtime folder, where the bus
// library would start one through dbus-launch. Against the bare window, or against the bare window
// with one label in the program's font (the floor of any window that shows text).
void emptyFolderX11(benchmark::State &state, bool withBus, bool againstText = false)
{
    const XServer server;
    const SessionBus bus;
    const ScratchDir runtime("quenlo-startup-runtime");
    const char *missing = server.display().empty()           ? "no X server (install xvfb)"
                          : withBus && bus.address().empty() ? "no session bus (install dbus-daemon)"
                                                             : nullptr;
    if (missing) {
        state.SkipWithError(missing);
        for (auto _ : state) {
        }
        return;
    }
    const Environment busEnvironment =
        withBus ? Environment{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}
                : Environment{"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + runtime.path()};
    const std::string name = std::string(withBus ? "x11" : "x11-nobus") + (againstText ? "-text" : "");
    startupAgainstBare(state, "StartupProbe", 0, name.c_str(),
                       environmentFor("xcb", server.display(), busEnvironment),
                       againstText ? "StartupProbeText" : "StartupProbeBare");
}
void BM_EmptyFolderX11(benchmark::State &state)
{
    emptyFolderX11(state, true);
}
void BM_EmptyFolderX11NoBus(benchmark::State &state)
{
    emptyFolderX11(state, false);
}
void BM_EmptyFolderX11AgainstText(benchmark::State &state)
{
    emptyFolderX11(state, true, true);
}
void BM_EmptyFolderX11NoBusAgainstText(benchmark::State &state)
{
    emptyFolderX11(state, false, true);
}

BENCHMARK(BM_EmptyFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_OneLabel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);
BENCHMARK(BM_Store1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_EmptyFolderX11)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);
BENCHMARK(BM_EmptyFolderX11NoBus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);
BENCHMARK(BM_EmptyFolderX11AgainstText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);
BENCHMARK(BM_EmptyFolderX11NoBusAgainstText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(25);

} // namespace

int main(int argc, char **argv)
{
    probeDir = fs::absolute(fs::path(argv[0])).parent_path().string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto print = [](const char *label, const std::string &name, const char *target) {
        const auto found = results.find(name);
        if (found != results.end())
            std::printf("%s ratio: %.2f%s\n", label, found->second.ratio, target);
    };
    print("empty folder/bare window", "empty", " (for scale)");
    print("1,000-item store/bare window", "store", "");
    print("bare window with one label/bare window", "label", " (for scale)");
    print("empty folder on an X server with a session bus/bare window", "x11", " (for scale)");
    print("empty folder on an X server without a session bus/bare window", "x11-nobus", " (for scale)");
    print("empty folder on an X server with a session bus/one label", "x11-text", " (target <= 1.1)");
    print("empty folder on an X server without a session bus/one label", "x11-nobus-text",
          " (target <= 1.1)");

    const auto row = [](const char *what, const std::string &name, const char *target) {
        const auto found = results.find(name);
        if (found == results.end())
            return;
        const Startup &r = found->second;
        summaryRow({what,
                    fixed(r.ratio, 2) + " x (" + fixed(r.programMs, 0) + " ms against " + fixed(r.bareMs, 0) +
                        " ms)",
                    target});
    };
    row("process start to first paint, empty folder, against a bare Qt window of the same size (no text), "
        "offscreen",
        "empty", "");
    row("the same on an X server (Xvfb) with a session bus, as on a desktop", "x11", "");
    row("the same on an X server without a session bus (bare window manager, ssh -X)", "x11-nobus", "");
    row("window up on an X server with a session bus, against a bare window with one label in the program's "
        "font",
        "x11-text", "<= 1.1");
    row("the same without a session bus", "x11-nobus-text", "<= 1.1");
    row("for scale: the bare window with one label in Tahoma, offscreen", "label", "");
    row("the program with a store of 1,000 items, offscreen", "store", "");
    return 0;
}
