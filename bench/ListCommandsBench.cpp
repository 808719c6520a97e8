// Add, Delete of the first item, Clear list and a move on lists of 1,000, 10,000 and 100,000
// items, through the main window's handlers on an offscreen window, and Clear list once more
// through a real click with the repaint that follows. Prints how each grows per tenfold list.
#include "Application.h"
#include "Cp1251.h"
#include "ItemTable.h"
#include "Unit1.h"

#include "BenchSupport.h"
#include "FullText.h"
#include "Vocabulary.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int64_t Sizes[] = {1000, 10000, 100000};

TForm1 *form = nullptr;

// Makes the list exactly count items of two lines each.
void fillList(int64_t count)
{
    ItemTable &cells = form->cells();
    ClearList(form->list());
    const std::string types[] = {words::TypeFix, words::TypeAddition, words::TypeCancelled};
    const std::string line = toCp1251(QStringLiteral("Вторая строка описания"));
    for (int32_t row = 1; row <= count; ++row) {
        const std::string name = "Item " + std::to_string(row);
        cells.setCell(ColType, row, types[row % 3]);
        cells.setCell(ColName, row, name);
        cells.setCell(ColDone, row, row % 2 ? words::DoneYes : words::DoneNo);
        cells.setCell(ColText, row, name + LineSeparator + line + LineSeparator);
    }
    form->list().NextRow = static_cast<int32_t>(count) + 1;
}

void select(int row)
{
    form->StringGrid1->setRow(0);
    form->StringGrid1->setRow(row);
}

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "benchmark state broken: %s\n", what);
        std::exit(1);
    }
}

void BM_Add(benchmark::State &state)
{
    const auto n = state.range(0);
    fillList(n);
    for (auto _ : state) {
        form->Button1Click(form->Button1);
        state.PauseTiming();
        RemoveRow(form->list(), form->list().NextRow - 1);
        state.ResumeTiming();
    }
    check(form->list().NextRow == n + 1, "Add");
}

void BM_DeleteFirst(benchmark::State &state)
{
    const auto n = state.range(0);
    fillList(n);
    select(1);
    for (auto _ : state) {
        form->Button5Click(form->Button5);
        state.PauseTiming();
        form->Button1Click(form->Button1); // back to n items
        state.ResumeTiming();
    }
    check(form->list().NextRow == n + 1, "Delete");
}

void BM_ClearList(benchmark::State &state)
{
    const auto n = state.range(0);
    select(2);
    for (auto _ : state) {
        state.PauseTiming();
        fillList(n);
        state.ResumeTiming();
        form->Button7Click(form->Button7);
    }
    check(form->list().NextRow == 1, "Clear list");
}

// Clear list as the user gives it: a click on the button, then the repaint it caused.
void BM_ClearListByClick(benchmark::State &state)
{
    const auto n = state.range(0);
    select(2);
    form->Button7->setFocus();
    QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        fillList(n);
        QApplication::processEvents();
        state.ResumeTiming();
        QTest::mouseClick(form->Button7, Qt::LeftButton);
        QApplication::processEvents();
    }
    check(form->list().NextRow == 1, "Clear list by click");
}

// The literal loop of removals that Clear list stands for, for reference.
void BM_ClearListRowByRow(benchmark::State &state)
{
    const auto n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        fillList(n);
        state.ResumeTiming();
        const int32_t last = form->list().NextRow;
        for (int32_t a = 1; a <= last; ++a)
            RemoveRow(form->list(), a);
    }
    check(form->list().NextRow == 1, "row-by-row clear");
}

// The second item moves up and back down, one move per iteration, loading the fields each time.
void BM_Move(benchmark::State &state)
{
    const auto n = state.range(0);
    fillList(n);
    select(2);
    bool up = true;
    for (auto _ : state) {
        if (up)
            form->SpinButton1UpClick(form->SpinButton1);
        else
            form->SpinButton1DownClick(form->SpinButton1);
        up = !up;
    }
    check(form->SelectedRow == 1 || form->SelectedRow == 2, "move");
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n : Sizes)
        b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3)->DisplayAggregatesOnly();
}

BENCHMARK(BM_Add)->Apply(sizes)->MinTime(0.1);
BENCHMARK(BM_DeleteFirst)->Apply(sizes)->MinTime(0.2);
BENCHMARK(BM_ClearList)->Apply(sizes)->MinTime(0.2);
BENCHMARK(BM_ClearListByClick)->Apply(sizes)->MinTime(0.2);
BENCHMARK(BM_Move)->Apply(sizes)->MinTime(0.1);
BENCHMARK(BM_ClearListRowByRow)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->DisplayAggregatesOnly();

void printGrowth(const MedianReporter &reporter)
{
    std::printf("\ngrowth per tenfold list (median time ratio; 1 = flat, 10 = linear, 100 = quadratic)\n");
    for (const auto &[name, byArgs] : reporter.medians) {
        std::printf("%-22s", name.c_str());
        // sizes in numeric order, not in the order of their texts
        std::map<int64_t, double> bySize;
        for (const auto &[args, times] : byArgs)
            bySize[std::stoll(args)] = times.wall;
        const std::pair<const int64_t, double> *previous = nullptr;
        for (const auto &entry : bySize) {
            std::printf("  %7lld: %10.2f us", static_cast<long long>(entry.first), entry.second);
            if (previous)
                std::printf(" (x%.1f)", entry.second / previous->second);
            previous = &entry;
        }
        std::printf("\n");
    }
}

// A median time for the summary: two digits or more, in us or ms.
std::string shortTime(double us)
{
    if (us < 1000)
        return fixed(us, us < 10 ? 1 : 0) + " us";
    return fixed(us / 1000, us < 10000 ? 1 : 0) + " ms";
}

// One row per command for the summary: the median time at each size, with its growth.
void summarise(const MedianReporter &reporter)
{
    const std::pair<const char *, const char *> commands[] = {
        {"BM_Add", "Add"},
        {"BM_DeleteFirst", "Delete the first item"},
        {"BM_ClearList", "Clear list"},
        {"BM_ClearListByClick", "Clear list, a real click with its repaint"},
        {"BM_Move", "Move up or down (swap, then reload the fields)"},
        {"BM_ClearListRowByRow", "for comparison: removing row by row"},
    };
    for (const auto &[name, label] : commands) {
        std::vector<std::string> cells{label};
        const MedianReporter::Times *previous = nullptr;
        for (int64_t n : Sizes) {
            const MedianReporter::Times *times = reporter.median(name, std::to_string(n));
            std::string cell;
            if (times) {
                cell = shortTime(times->wall);
                if (previous)
                    cell += " (x" + fixed(times->wall / previous->wall, 1) + ")";
            }
            cells.push_back(cell);
            previous = times;
        }
        if (cells[1].empty())
            continue;
        summaryRow(cells);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initializePlatform();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    ScratchDir dir;
    TForm1 window(dir.path());
    form = &window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printGrowth(reporter);
    summarise(reporter);
    form = nullptr;
    return 0;
}
