// The close and start sequences of 1,000 and 10,000 items against their floors, plain write/read
// calls and one zlib pass over the same bytes, with each ratio printed from the same run; a
// working file written dense against one written with holes; and the peak memory of a start of
// 10,000 items over what the loaded table holds.
#include "BenchSupport.h"

#include <algorithm>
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

namespace {

constexpr int32_t MemoryItems = 10000;
constexpr size_t ZlibChunk = 65536;

// Items 1..count with 3 to 10 lines of Windows-1251 text each.
void fillTable(ItemTable &table, int32_t count, int32_t &nextRow)
{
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
    nextRow = count + 1;
}

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// A list of the benchmarks, the bytes of its working file, and its store in dir.
struct Fixture {
    ScratchDir dir;
    ItemTable table;
    int32_t nextRow = 1;
    std::string workBytes;

    explicit Fixture(int32_t items)
    {
        fillTable(table, items, nextRow);
        SaveItems(table, nextRow, FilePath(dir.file("reference.qnl")));
        workBytes = readWhole(dir.file("reference.qnl"));
        std::filesystem::remove(dir.file("reference.qnl"));
        Store(dir.path()).close(table, nextRow);
    }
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

void BM_Close(benchmark::State &state)
{
    Fixture &f = fixture(state);
    Store store(f.dir.path());
    for (auto _ : state)
        store.close(f.table, f.nextRow);
}

// Writes the working file's bytes, deflates them at level 1 into the store, and deletes the
// working file as the close does; with sync, also flushes the store to the disk as the close does.
void closeFloor(benchmark::State &state, bool sync)
{
    Fixture &f = fixture(state);
    const std::string work = f.dir.file("floor.qnl");
    const std::string packed = f.dir.file("floor.qnz");
    std::vector<unsigned char> out(ZlibChunk);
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
    Store store(f.dir.path());
    for (auto _ : state) {
        ItemTable table;
        int32_t nextRow = 1;
        store.start(table, nextRow);
        benchmark::DoNotOptimize(nextRow);
    }
}

// Reads the store and inflates it into a file; with readBack, also reads that file back.
void startFloor(benchmark::State &state, bool readBack)
{
    Fixture &f = fixture(state);
    const std::string packed = Store(f.dir.path()).storePath();
    const std::string work = f.dir.file("floor.qnl");
    std::vector<unsigned char> in(ZlibChunk), out(ZlibChunk), back(ZlibChunk);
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
}

void BM_StartFloor(benchmark::State &state)
{
    startFloor(state, true);
}

void BM_StartFloorNoReadBack(benchmark::State &state)
{
    startFloor(state, false);
}

// Writes the working file's bytes into a new file, writes them over it again, and deletes it, as a
// start, a close and its removal do; with holes, every 4096-byte block of zeros is skipped.
void workingFile(benchmark::State &state, bool holes)
{
    Fixture &f = fixture(state);
    const std::string work = f.dir.file("layout.qnl");
    constexpr size_t Block = 4096;
    const std::string zeros(Block, '\0');
    const auto writeFile = [&](int flags) {
        const int fd = open(work.c_str(), O_WRONLY | flags, 0644);
        check(fd >= 0, "open");
        const std::string &bytes = f.workBytes;
        for (size_t at = 0; at < bytes.size();) {
            const size_t size = std::min(Block, bytes.size() - at);
            if (holes && size == Block && bytes.compare(at, Block, zeros) == 0) {
                at += Block;
                continue;
            }
            check(pwrite(fd, bytes.data() + at, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size),
                  "pwrite");
            at += size;
        }
        check(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate");
        check(close(fd) == 0, "close");
    };
    for (auto _ : state) {
        writeFile(O_CREAT | O_TRUNC);
        writeFile(holes ? O_TRUNC : 0);
        check(unlink(work.c_str()) == 0, "unlink");
    }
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

BENCHMARK(BM_Close)->Apply(settings);
BENCHMARK(BM_CloseFloor)->Apply(settings);
BENCHMARK(BM_CloseFloorSynced)->Apply(settings);
BENCHMARK(BM_Start)->Apply(settings);
BENCHMARK(BM_StartFloor)->Apply(settings);
BENCHMARK(BM_StartFloorNoReadBack)->Apply(settings);
BENCHMARK(BM_WorkingFileDense)->Apply(settings);
BENCHMARK(BM_WorkingFileWithHoles)->Apply(settings);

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
        ItemTable table;
        int32_t nextRow = 1;
        fillTable(table, MemoryItems, nextRow);
        Store(dir.path()).close(table, nextRow);
    });
    const long tableKb = peakRiseKb([] {
        ItemTable table;
        int32_t nextRow = 1;
        fillTable(table, MemoryItems, nextRow);
    });
    const long startKb = peakRiseKb([&] {
        ItemTable table;
        int32_t nextRow = 1;
        Store(dir.path()).start(table, nextRow);
        check(nextRow == MemoryItems + 1, "start of 10,000 items");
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
    for (const std::string items : {"1000", "10000"}) {
        const std::string count = items == "1000" ? "1,000" : "10,000";
        ratio(items, "close/floor", "BM_Close", "BM_CloseFloor", items == "1000" ? "<= 1.3" : "<= 0.8",
              "close (save + pack) of " + count +
                  " items, against writing the same bytes and one zlib level-1 pass");
        ratio(items, "close/synced floor", "BM_Close", "BM_CloseFloorSynced", "");
        ratio(items, "start/floor", "BM_Start", "BM_StartFloor", "<= 0.5",
              "start (unpack + load) of " + count +
                  " items, against zlib inflating the store into a file and reading it back");
        ratio(items, "start/floor without read-back", "BM_Start", "BM_StartFloorNoReadBack", "",
              "the same, against zlib inflating the store into a file alone");
        ratio(items, "working file with holes/dense", "BM_WorkingFileWithHoles", "BM_WorkingFileDense", "",
              "the working file of " + count +
                  " items written at start and close, then deleted: with holes against dense");
    }
    summaryRow({"peak memory of a start of 10,000 items", memory, "<= 64 MB"});
    return 0;
}
