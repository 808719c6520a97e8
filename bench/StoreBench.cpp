// The close and start sequences of 1,000, 10,000 and 100,000 items against their floors, plain
// write/read calls and one zlib pass over the same bytes, with each ratio printed from the same
// run, in wall time, CPU time and the bytes that reach the disk; a close of the list as loaded
// against a changed one; a working file written dense against one written with holes; and the
// peak memory of a start of 10,000 items over what the loaded table holds.
// The folder is under the system's temporary folder: TMPDIR=/dev/shm measures on a tmpfs.
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "DataFile.h"
#include "FullText.h"
#include "ItemTable.h"
#include "Store.h"
#include "Vocabulary.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t MemoryItems = 10000;
constexpr size_t ZlibChunk = 65536;

// Items 1..count with 3 to 10 lines of Windows-1251 text each.
void fillList(ItemList &list, int32_t count)
{
    ItemTable &table = list.cells;
    const std::string types[] = {words::TypeFix, words::TypeAddition, words::TypeCancelled};
    const std::string line = "\xcf\xe5\xf0\xe2\xe0\xff\x20\xf1\xf2\xf0\xee\xea\xe0"; // Первая строка
    for (int32_t row = 1; row <= count; ++row) {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < 3 + row % 8; ++i)
            lines.push_back(line + " " + std::to_string(row) + "." + std::to_string(i) +
                            " of the change list");
        table.setCell(ColType, row, types[row % 3]);
        table.setCell(ColName, row, "Item " + std::to_string(row));
        table.setCell(ColDone, row, row % 2 ? words::DoneYes : words::DoneNo);
        table.setCell(ColText, row, MemoToText(lines));
    }
    list.NextRow = count + 1;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        check(n > 0, "write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Keeps what is written to it.
class StringSink : public ByteSink {
  public:
    explicit StringSink(std::string &bytes) : m_bytes(bytes) {}
    int write(const void *data, size_t size) override
    {
        m_bytes.append(static_cast<const char *>(data), size);
        return 0;
    }

  private:
    std::string &m_bytes;
};

// A list of the benchmarks, the bytes of its working file, and its store in dir.
struct Fixture {
    ScratchDir dir;
    ItemList list;
    std::string workBytes;

    explicit Fixture(int32_t items)
    {
        fillList(list, items);
        workBytes.reserve(static_cast<size_t>(items) * RecordSize);
        StringSink sink(workBytes);
        WriteRecords(list, sink);
        Store(dir.path()).close(list);
    }
};

// The bytes this process has had written to the disk, or will: those it wrote into the page cache
// less those dropped before they were written back, as when a file is deleted first
// (/proc/self/io: write_bytes, cancelled_write_bytes).
double diskBytes()
{
    std::ifstream io("/proc/self/io");
    double written = 0, cancelled = 0;
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("write_bytes:", 0) == 0)
            written = std::stod(line.substr(12));
        else if (line.rfind("cancelled_write_bytes:", 0) == 0)
            cancelled = std::stod(line.substr(22));
    }
    return written - cancelled;
}

// Sets the counter disk_MB of state to the megabytes that reached the disk per iteration, from
// its making to its end.
class DiskCounter {
  public:
    explicit DiskCounter(benchmark::State &state) : m_state(state), m_start(diskBytes()) {}
    ~DiskCounter()
    {
        const double iterations = std::max<double>(1, static_cast<double>(m_state.iterations()));
        m_state.counters["disk_MB"] = (diskBytes() - m_start) / 1e6 / iterations;
    }
    DiskCounter(const DiskCounter &) = delete;
    DiskCounter &operator=(const DiskCounter &) = delete;

  private:
    benchmark::State &m_state;
    double m_start;
};

// The list of the benchmark's argument, the number of items; made once per size.
Fixture &fixture(const benchmark::State &state)
{
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture> &f = fixtures[state.range(0)];
    if (!f)
        f = std::make_unique<Fixture>(static_cast<int32_t>(state.range(0)));
    return *f;
}

// A close that writes: a store object that has not seen the list (no start, no close before),
// as after any change.
void BM_Close(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const DiskCounter disk(state);
    for (auto _ : state)
        Store(f.dir.path()).close(f.list);
}

// A start, untimed, then the close of the list as loaded, or with one name changed; the store it
// replaces kept as a backup, or not. With writtenBack, the working file is flushed to the disk
// before the close, as the kernel does with a file some time after it was written (30 s by
// default): the close a program open for a while meets. The counter drop_ms is the time the store
// object takes to end after the close, when the working file it holds is let go of and its blocks
// freed.
void closeAfterStart(benchmark::State &state, bool changed, bool writtenBack = false, bool backup = true)
{
    Fixture &f = fixture(state);
    double dropSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ItemList list;
        auto store = std::make_unique<Store>(f.dir.path());
        store->setKeepsBackups(backup);
        store->start(list);
        const int32_t middle = list.NextRow / 2;
        if (changed)
            list.cells.setCell(ColName, middle, list.cells.cell(ColName, middle) == "x" ? "y" : "x");
        if (writtenBack) {
            const int fd = open(store->workPath().c_str(), O_RDONLY);
            check(fd >= 0 && fsync(fd) == 0 && close(fd) == 0, "fsync of the working file");
        }
        state.ResumeTiming();
        store->close(list);
        state.PauseTiming();
        const auto dropStart = std::chrono::steady_clock::now();
        store.reset();
        dropSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - dropStart).count();
        state.ResumeTiming();
    }
    state.counters["drop_ms"] =
        dropSeconds * 1e3 / std::max<double>(1, static_cast<double>(state.iterations()));
    // the store as the other benchmarks know it
    Store(f.dir.path()).close(f.list);
}

void BM_CloseUnchanged(benchmark::State &state)
{
    closeAfterStart(state, false);
}

void BM_CloseChanged(benchmark::State &state)
{
    closeAfterStart(state, true);
}

void BM_CloseChangedWrittenBack(benchmark::State &state)
{
    closeAfterStart(state, true, true);
}

void BM_CloseUnchangedWrittenBack(benchmark::State &state)
{
    closeAfterStart(state, false, true);
}

void BM_CloseChangedNoBackup(benchmark::State &state)
{
    closeAfterStart(state, true, false, false);
}

// Writes the working file's bytes, deflates them at level 1 into the store, and deletes the
// working file as the close does; with sync, also flushes the store to the disk as the close does.
void closeFloor(benchmark::State &state, bool sync)
{
    Fixture &f = fixture(state);
    const std::string work = f.dir.file("floor.qnl");
    const std::string packed = f.dir.file("floor.qnz");
    std::vector<unsigned char> out(ZlibChunk);
    const DiskCounter disk(state);
    for (auto _ : state) {
        int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd >= 0, "open");
        writeAll(fd, f.workBytes.data(), f.workBytes.size());
        check(close(fd) == 0, "close");

        fd = open(packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(fd >= 0, "open");
        z_stream zs{};
        check(deflateInit(&zs, 1) == Z_OK, "deflateInit");
        zs.next_in = reinterpret_cast<Bytef *>(f.workBytes.data());
        zs.avail_in = static_cast<uInt>(f.workBytes.size());
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            status = deflate(&zs, Z_FINISH);
            writeAll(fd, reinterpret_cast<const char *>(out.data()), out.size() - zs.avail_out);
        }
        deflateEnd(&zs);
        check(!sync || fsync(fd) == 0, "fsync");
        check(close(fd) == 0, "close");
        check(unlink(work.c_str()) == 0, "unlink");
    }
}

void BM_CloseFloor(benchmark::State &state)
{
    closeFloor(state, false);
}

void BM_CloseFloorSynced(benchmark::State &state)
{
    closeFloor(state, true);
}

void BM_Start(benchmark::State &state)
{
    Fixture &f = fixture(state);
    const DiskCounter disk(state);
    for (auto _ : state) {
        ItemList list;
        auto store = std::make_unique<Store>(f.dir.path());
        store->start(list);
        benchmark::DoNotOptimize(list.NextRow);
        // a start finds no working file, as after a close: the one made goes, untimed
        state.PauseTiming();
        fs::remove(store->workPath());
        store.reset();
        state.ResumeTiming();
    }
}

// Reads the store and inflates it into a file; with readBack, also reads that file back.
void startFloor(benchmark::State &state, bool readBack)
{
    Fixture &f = fixture(state);
    const std::string packed = Store(f.dir.path()).storePath();
    const std::string work = f.dir.file("floor.qnl");
    std::vector<unsigned char> in(ZlibChunk), out(ZlibChunk), back(ZlibChunk);
    const DiskCounter disk(state);
    for (auto _ : state) {
        const int src = open(packed.c_str(), O_RDONLY);
        const int dst = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(src >= 0 && dst >= 0, "open");
        z_stream zs{};
        check(inflateInit(&zs) == Z_OK, "inflateInit");
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                const ssize_t n = read(src, in.data(), in.size());
                check(n > 0, "read");
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            status = inflate(&zs, Z_NO_FLUSH);
            check(status == Z_OK || status == Z_STREAM_END, "inflate");
            writeAll(dst, reinterpret_cast<const char *>(out.data()), out.size() - zs.avail_out);
        }
        inflateEnd(&zs);
        check(close(src) == 0 && close(dst) == 0, "close");
        if (!readBack)
            continue;

        const int fd = open(work.c_str(), O_RDONLY);
        check(fd >= 0, "open");
        size_t got = 0;
        for (ssize_t n; (n = read(fd, back.data(), back.size())) > 0;)
            got += static_cast<size_t>(n);
        check(got == f.workBytes.size() && close(fd) == 0, "read back");
        benchmark::DoNotOptimize(back.data());
    }
    fs::remove(work);
}

void BM_StartFloor(benchmark::State &state)
{
    startFloor(state, true);
}

void BM_StartFloorNoReadBack(benchmark::State &state)
{
    startFloor(state, false);
}

// The working file's life through a start and a close, as the program lives it: written into a
// new file at start, its name then given to another new file written at close, which is deleted;
// dense, or with every 4096-byte block of zeros left as a hole. The counter unlink_ms is the time
// the two deletions take.
void workingFile(benchmark::State &state, bool holes)
{
    Fixture &f = fixture(state);
    const std::string work = f.dir.file("layout.qnl");
    constexpr size_t Block = 4096;
    const std::string zeros(Block, '\0');
    const auto writeFile = [&] {
        const int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        check(fd >= 0, "open");
        const std::string &bytes = f.workBytes;
        for (size_t at = 0; at < bytes.size();) {
            size_t size = std::min(Block, bytes.size() - at);
            if (holes && size == Block && bytes.compare(at, Block, zeros) == 0) {
                at += Block;
                continue;
            }
            // dense, in the pieces the program writes
            if (!holes)
                size = std::min(RecordsPerBatch * RecordSize, bytes.size() - at);
            check(pwrite(fd, bytes.data() + at, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size),
                  "pwrite");
            at += size;
        }
        check(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate");
        check(close(fd) == 0, "close");
    };
    double unlinkSeconds = 0;
    const auto timedUnlink = [&] {
        const auto start = std::chrono::steady_clock::now();
        check(unlink(work.c_str()) == 0, "unlink");
        unlinkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const DiskCounter disk(state);
    for (auto _ : state) {
        writeFile(); // start
        timedUnlink();
        writeFile(); // close
        timedUnlink();
    }
    state.counters["unlink_ms"] =
        unlinkSeconds * 1e3 / std::max<double>(1, static_cast<double>(state.iterations()));
}

void BM_WorkingFileDense(benchmark::State &state)
{
    workingFile(state, false);
}

void BM_WorkingFileWithHoles(benchmark::State &state)
{
    workingFile(state, true);
}

// Wall time, since the disk is part of the work; repetitions give the medians the ratios use.
void settings(benchmark::internal::Benchmark *bench)
{
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();
    bench->Arg(1000)->Arg(10000);
}

// 100,000 items, whose working file is 6.5 GB: each run takes seconds, so fewer of them.
void settings100k(benchmark::internal::Benchmark *bench)
{
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();
    bench->Arg(100000);
}

BENCHMARK(BM_Close)->Apply(settings);
BENCHMARK(BM_Close)->Apply(settings100k);
BENCHMARK(BM_CloseFloor)->Apply(settings);
BENCHMARK(BM_CloseFloor)->Apply(settings100k);
BENCHMARK(BM_CloseFloorSynced)->Apply(settings);
// what it times is short against the untimed start before it: a fixed count keeps the run short
BENCHMARK(BM_CloseUnchanged)->Apply(settings)->Iterations(20);
BENCHMARK(BM_CloseChanged)->Apply(settings);
BENCHMARK(BM_CloseChangedNoBackup)->Apply(settings);
// each iteration writes the working file back untimed, seconds at 10,000 items: a few are enough
BENCHMARK(BM_CloseChangedWrittenBack)->Apply(settings)->Iterations(2);
BENCHMARK(BM_CloseUnchangedWrittenBack)->Apply(settings)->Iterations(2);
BENCHMARK(BM_Start)->Apply(settings);
BENCHMARK(BM_Start)->Apply(settings100k);
BENCHMARK(BM_StartFloor)->Apply(settings);
BENCHMARK(BM_StartFloor)->Apply(settings100k);
BENCHMARK(BM_StartFloorNoReadBack)->Apply(settings);
BENCHMARK(BM_WorkingFileDense)->Apply(settings);
BENCHMARK(BM_WorkingFileDense)->Apply(settings100k);
BENCHMARK(BM_WorkingFileWithHoles)->Apply(settings);
BENCHMARK(BM_WorkingFileWithHoles)->Apply(settings100k);

// --- peak memory, each measurement in a child forked while this process is still small ---

long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Runs work in a child and returns by how much its peak resident memory rose, in kB.
template <typename Work> long peakRiseKb(Work work)
{
    int pipeFds[2];
    check(pipe(pipeFds) == 0, "pipe");
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from the current size
        const long before = statusKb("VmRSS");
        work();
        const long rise = statusKb("VmHWM") - before;
        check(write(pipeFds[1], &rise, sizeof rise) == sizeof rise, "write");
        _exit(0);
    }
    close(pipeFds[1]);
    long rise = -1;
    check(read(pipeFds[0], &rise, sizeof rise) == sizeof rise, "child measurement");
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child");
    return rise;
}

// Returns the summary's figure.
std::string reportStartMemory()
{
    ScratchDir dir;
    peakRiseKb([&] {
        ItemList list;
        fillList(list, MemoryItems);
        Store(dir.path()).close(list);
    });
    const long tableKb = peakRiseKb([] {
        ItemList list;
        fillList(list, MemoryItems);
    });
    const long startKb = peakRiseKb([&] {
        ItemList list;
        Store(dir.path()).start(list);
        check(list.NextRow == MemoryItems + 1, "start of 10,000 items");
    });
    std::printf("start of %d items: peak memory %.1f MB, the table alone %.1f MB, over the table %.1f MB "
                "(target <= 64 MB)\n",
                MemoryItems, startKb / 1024.0, tableKb / 1024.0, (startKb - tableKb) / 1024.0);
    return fixed(startKb / 1024.0, 1) + " MB, " + fixed((startKb - tableKb) / 1024.0, 1) +
           " MB over the table itself";
}

} // namespace

int main(int argc, char **argv)
{
    // the backups the closes keep go to a folder of the run's own, not the user's
    const ScratchDir state("quenlo-bench-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const std::string memory = reportStartMemory();

    // repetitions of all benchmarks in random order, so that a change of load hits each alike;
    // arguments given on the command line come later and win
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // median against median, wall time (the target) and CPU time (steadier on a busy disk); a
    // filtered-out pair prints nothing. With what, the ratio is also a row of the summary.
    const auto ratio = [&](const std::string &items, const char *label, const char *name, const char *floor,
                           const char *target, const std::string &what = {}) {
        const auto *a = reporter.median(name, items), *b = reporter.median(floor, items);
        if (!a || !b)
            return;
        std::printf("%s, %s items: %.2f (%.0f ms against %.0f ms; target %s), CPU time %.2f\n", label,
                    items.c_str(), a->wall / b->wall, a->wall, b->wall, *target ? target : "none",
                    a->cpu / b->cpu);
        if (!what.empty())
            summaryRow({what,
                        fixed(a->wall / b->wall, 2) + " x (" + fixed(a->wall, 0) + " ms against " +
                            fixed(b->wall, 0) + " ms; CPU time " + fixed(a->cpu / b->cpu, 2) + " x)",
                        target});
    };
    const auto written = [](const std::string &items) {
        return items == "1000" ? std::string("1,000") : items == "10000" ? std::string("10,000") : "100,000";
    };
    for (const std::string items : {"1000", "10000"}) {
        ratio(items, "close/floor", "BM_Close", "BM_CloseFloor", items == "1000" ? "<= 1.3" : "<= 0.8",
              "close (save + pack) of " + written(items) +
                  " items, against writing the same bytes and one zlib level-1 pass");
        ratio(items, "close/synced floor", "BM_Close", "BM_CloseFloorSynced", "");
        ratio(items, "unchanged close/changed close", "BM_CloseUnchanged", "BM_CloseChanged", "<= 0.1",
              "close of " + written(items) +
                  " items as loaded, against a close of the same list with one name changed");
        ratio(items, "changed close/without a backup", "BM_CloseChanged", "BM_CloseChangedNoBackup", "<= 1.1",
              "close of " + written(items) +
                  " items with one name changed, keeping the store it replaces as a backup, against the "
                  "same close without a backup");
        const auto *back = reporter.median("BM_CloseChangedWrittenBack", items),
                   *fresh = reporter.median("BM_CloseChanged", items),
                   *keptBack = reporter.median("BM_CloseUnchangedWrittenBack", items);
        if (back && fresh) {
            std::printf(
                "changed close written back/not, %s items: %.2f (%.0f ms against %.0f ms; target <= 1.3), "
                "CPU time %.2f; store object's end %.0f ms against %.0f ms\n",
                items.c_str(), back->wall / fresh->wall, back->wall, fresh->wall, back->cpu / fresh->cpu,
                back->counter("drop_ms"), fresh->counter("drop_ms"));
            summaryRow({"close of " + written(items) +
                            " items with one name changed, the working file written back to the disk first, "
                            "against the same close before write-back",
                        fixed(back->wall / fresh->wall, 2) + " x (" + fixed(back->wall, 0) + " ms against " +
                            fixed(fresh->wall, 0) + " ms; CPU time " + fixed(back->cpu / fresh->cpu, 2) +
                            " x); then freeing the working file " + fixed(back->counter("drop_ms"), 0) +
                            " ms against " + fixed(fresh->counter("drop_ms"), 0) + " ms",
                        "<= 1.3"});
        }
        if (keptBack && back)
            std::printf("unchanged close written back, %s items: %.0f ms, then freeing %.0f ms\n",
                        items.c_str(), keptBack->wall, keptBack->counter("drop_ms"));
        ratio(items, "unchanged close/changed close, written back", "BM_CloseUnchangedWrittenBack",
              "BM_CloseChangedWrittenBack", "",
              "close of " + written(items) +
                  " items as loaded, against a close with one name changed, both after write-back");
        ratio(items, "start/floor", "BM_Start", "BM_StartFloor", "<= 0.5",
              "start (unpack + load) of " + written(items) +
                  " items, against zlib inflating the store into a file and reading it back");
        ratio(items, "start/floor without read-back", "BM_Start", "BM_StartFloorNoReadBack", "",
              "the same, against zlib inflating the store into a file alone");
    }
    // the 100,000-item start and close: time, CPU time and bytes to the disk against the floor
    const auto withDisk = [&](const char *label, const char *name, const char *floor,
                              const std::string &what) {
        const auto *a = reporter.median(name, "100000"), *b = reporter.median(floor, "100000");
        if (!a || !b)
            return;
        const double diskA = a->counter("disk_MB"), diskB = b->counter("disk_MB");
        std::printf(
            "%s, 100000 items: wall %.2f (%.0f ms against %.0f ms), CPU %.2f, disk %.0f MB against %.0f MB\n",
            label, a->wall / b->wall, a->wall, b->wall, a->cpu / b->cpu, diskA, diskB);
        summaryRow({what,
                    fixed(a->wall / b->wall, 2) + " x wall (" + fixed(a->wall, 0) + " ms against " +
                        fixed(b->wall, 0) + " ms), " + fixed(a->cpu / b->cpu, 2) + " x CPU, " +
                        fixed(diskA, 0) + " MB to the disk against " + fixed(diskB, 0) + " MB",
                    ""});
    };
    withDisk("start/floor", "BM_Start", "BM_StartFloor",
             "start of 100,000 items (a 6.5 GB working file), against zlib inflating the store into a file "
             "and reading it back");
    withDisk("close/floor", "BM_Close", "BM_CloseFloor",
             "close of 100,000 items, against writing the same bytes and one zlib level-1 pass");
    // the working file's two layouts through a start and a close
    for (const std::string items : {"1000", "10000", "100000"}) {
        const auto *holes = reporter.median("BM_WorkingFileWithHoles", items),
                   *dense = reporter.median("BM_WorkingFileDense", items);
        if (!holes || !dense)
            continue;
        std::printf(
            "working file with holes/dense, %s items: wall %.2f, CPU %.2f, disk %.0f MB against %.0f MB, "
            "unlink %.1f ms against %.1f ms\n",
            items.c_str(), holes->wall / dense->wall, holes->cpu / dense->cpu, holes->counter("disk_MB"),
            dense->counter("disk_MB"), holes->counter("unlink_ms"), dense->counter("unlink_ms"));
        summaryRow({"the working file of " + written(items) +
                        " items written at start and again at close, then deleted: with holes against dense",
                    fixed(holes->wall / dense->wall, 2) + " x wall (" + fixed(holes->wall, 0) +
                        " ms against " + fixed(dense->wall, 0) + " ms), " +
                        fixed(holes->cpu / dense->cpu, 2) + " x CPU, " + fixed(holes->counter("disk_MB"), 0) +
                        " MB to the disk against " + fixed(dense->counter("disk_MB"), 0) + " MB, deleting " +
                        fixed(holes->counter("unlink_ms"), 1) + " ms against " +
                        fixed(dense->counter("unlink_ms"), 1) + " ms",
                    ""});
    }
    summaryRow({"peak memory of a start of 10,000 items", memory, "<= 64 MB"});
    return 0;
}
