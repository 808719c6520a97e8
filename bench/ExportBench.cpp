// The export (sort by done word, then the text file) of 10,000 and 100,000 items, with the growth
// from the smaller to the larger list printed against the n log n expectation.
#include "BenchSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "Export.h"
#include "FullText.h"
#include "ItemTable.h"
#include "Vocabulary.h"

namespace {

constexpr int32_t SmallList = 10000;
constexpr int32_t LargeList = 100000;

// Items 1..count of every type, done words in random order, 2 to 5 lines of text each.
const ItemTable &unsortedList(int32_t count)
{
    static std::map<int32_t, ItemTable> lists;
    auto [it, added] = lists.try_emplace(count);
    if (!added)
        return it->second;
    ItemTable &table = it->second;
    const std::string types[] = {words::TypeFix, words::TypeAddition, words::TypeCancelled};
    const std::string done[] = {words::DoneYes, words::DoneNo, ""};
    const std::string line = "\xcf\xe5\xf0\xe2\xe0\xff\x20\xf1\xf2\xf0\xee\xea\xe0"; // Первая строка
    std::mt19937 random(7);
    for (int32_t row = 1; row <= count; ++row) {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < 2 + row % 4; ++i)
            lines.push_back(line + " " + std::to_string(row) + "." + std::to_string(i));
        table.setCell(ColType, row, types[row % 3]);
        table.setCell(ColName, row, "Item " + std::to_string(row));
        table.setCell(ColDone, row, done[random() % 3]);
        table.setCell(ColText, row, MemoToText(lines));
    }
    return table;
}

// Writes over more memory than the caches hold, so that every list starts cold, as it would
// when the user exports after editing, and not only the small one fits in the cache.
void evictCaches()
{
    static std::vector<char> junk(size_t(256) << 20);
    for (size_t i = 0; i < junk.size(); i += 64)
        junk[i] = static_cast<char>(junk[i] + 1);
    benchmark::ClobberMemory();
}

void BM_Export(benchmark::State &state)
{
    const auto count = static_cast<int32_t>(state.range(0));
    const ItemTable &unsorted = unsortedList(count);
    ScratchDir dir;
    const FilePath file(dir.file("export.txt"));
    ItemList list;
    for (auto _ : state) {
        // a fresh copy, laid out in row order as after loading the list; it stays out of the time
        state.PauseTiming();
        list = ItemList();
        list = {unsorted, count + 1};
        evictCaches();
        state.ResumeTiming();
        SortByDone(list);
        WriteExport(list, file);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SortByDone(benchmark::State &state)
{
    const auto count = static_cast<int32_t>(state.range(0));
    const ItemTable &unsorted = unsortedList(count);
    ItemList list;
    for (auto _ : state) {
        // a fresh copy, laid out in row order as after loading the list; it stays out of the time
        state.PauseTiming();
        list = ItemList();
        list = {unsorted, count + 1};
        evictCaches();
        state.ResumeTiming();
        SortByDone(list);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_Export)
    ->Arg(SmallList)
    ->Arg(LargeList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_SortByDone)
    ->Arg(SmallList)
    ->Arg(LargeList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // median against median; a filtered-out pair prints nothing
    const double n = LargeList, m = SmallList;
    const double nLogN = n * std::log(n) / (m * std::log(m));
    for (const char *name : {"BM_Export", "BM_SortByDone"}) {
        const auto *small = reporter.median(name, std::to_string(SmallList));
        const auto *large = reporter.median(name, std::to_string(LargeList));
        if (!small || !large)
            continue;
        std::printf("%s growth %d -> %d items: %.2f (n log n: %.2f, linear: %.2f)\n", name, SmallList,
                    LargeList, large->wall / small->wall, nLogN, n / m);
        if (std::string(name) == "BM_Export")
            summaryRow({"Export of 10,000 and of 100,000 items",
                        "grows " + fixed(large->wall / small->wall, 1) +
                            " x for 10 x the items (n log n: " + fixed(nLogN, 1) + ")",
                        "n log n or better"});
    }
    return 0;
}
