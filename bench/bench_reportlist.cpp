// The kit's report list (Clients/common/ui/ReportList.h) filled and sorted
// as a program does with a long list: Vesper's ten columns of alarm
// devices, offscreen, shown.
//
// BM_ReportListFillAndSort/n: one round fills the shown list with n rows
// in a shuffled order (SetRows with sorting on: one insert, one sort by
// the row-number column) and paints it; that is the time measured. The
// same round then sorts by a click on the name column and paints again
// (click_ms). Beside it, in the same round and taking turns with it, the
// floor: a plain QTreeWidget given the same rows in one insert, sorted by
// Qt's own sortItems and painted, which is what Qt itself costs for the
// same work without the list's text order, stripes and sort state. Both
// sides fill an empty widget: each is cleared at the end of the round,
// outside the times.
//
// The goals: 10,000 rows filled and sorted in under 0.2 s, 100,000 in
// under 3 s, and the cost growing as n log n (the _BigO line fits the
// rounds' times to N*lgN; the _RMS line says how well they fit).
//
// Counters (medians over the rounds):
//   fill_sort_ms  the list filled, sorted and painted (the time measured)
//   click_ms      a header click's sort and paint on the full list
//   floor_ms      the plain tree filled, sorted and painted
//   over_floor    fill_sort_ms / floor_ms
//   goal_ms       the goal for this n (10,000 and 100,000 rows only)
//   goal_met      1 when fill_sort_ms is under goal_ms
//   failures      rounds whose list or plain tree did not hold the n rows
//                 (0; above it, the run is marked with an error)
#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "Clients/common/ui/ReportList.h"
#include "bench/BenchStats.h"
#include "bench/BenchQtMain.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNameColumn = 4;

// N rows of alarm devices as Vesper shows them, in a shuffled order.
QList<QStringList> DeviceRows(int N, unsigned Seed) {
  static const QStringList types{"PULSOR", "VUROVURE", "RUNDLE", "TAVRO"};
  static const QStringList groups{"Line-A", "Line-B", "倉庫", "事務所", "ﾗｲﾝC"};
  std::mt19937 random(Seed);
  QList<QStringList> rows;
  rows.reserve(N);
  for (int i = 0; i < N; ++i) {
    const auto pick = [&](const QStringList& From) { return From[static_cast<int>(random() % From.size())]; };
    rows.append({QStringLiteral("%1").arg(i + 1, 3, 10, QChar('0')), random() % 2 ? "○" : " ", pick(types),
                 random() % 8 ? " " : "○", QStringLiteral("Device-%1").arg(random() % 100000),
                 pick(groups), QStringLiteral("host%1.plant.local").arg(random() % 500),
                 QString::number(10000 + random() % 50000), random() % 4 ? "" : "2024/05/01 12:00:00",
                 QStringLiteral("%1").arg(random(), 8, 16, QChar('0'))});
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

std::vector<castra::ui::TReportList::TColumn> DeviceColumns() {
  return {{"No", 30},         {"使用", 45},   {"ﾃﾞﾊﾞｲｽﾀｲﾌﾟ", 80}, {"ｼｽﾃﾑｱﾗｰﾄ", 60}, {"ﾃﾞﾊﾞｲｽ名", 130},
          {"ｸﾞﾙｰﾌﾟ名", 80}, {"ﾎｽﾄ名", 135}, {"ﾎﾟｰﾄ番号", 80},    {"接続ｴﾗｰ", 140},  {"UID", 120}};
}

double MsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// The floor: the same rows into a plain tree, sorted by Qt, painted.
double FloorRound(QTreeWidget& Tree, const QList<QStringList>& Rows) {
  const auto start = Clock::now();
  Tree.clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(Rows.size());
  for (const QStringList& cells : Rows) items.append(new QTreeWidgetItem(cells));
  Tree.addTopLevelItems(items);
  Tree.sortItems(0, Qt::AscendingOrder);
  Tree.viewport()->repaint();
  return MsSince(start);
}

void BM_ReportListFillAndSort(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  castra::ui::TReportList list;
  list.SetColumns(DeviceColumns());
  list.SetMultiSelect(true);
  list.SetSorting(true);
  list.resize(1000, 600);
  list.show();
  QTreeWidget floor;
  floor.setColumnCount(10);
  floor.setRootIsDecorated(false);
  floor.setUniformRowHeights(true);
  floor.resize(1000, 600);
  floor.show();
  QApplication::processEvents();

  std::vector<double> fills, clicks, floors;
  int failures = 0;
  unsigned round = 0;
  for (auto _ : State) {
    const QList<QStringList> rows = DeviceRows(n, ++round);
    // Sides take turns: the floor first in odd rounds, last in even ones.
    if (round % 2 == 1) floors.push_back(FloorRound(floor, rows));
    if (list.SortColumn() != 0) list.ColumnClick(0), list.ColumnClick(0);  // back to the row number, ascending
    auto start = Clock::now();
    list.SetRows(rows);
    list.viewport()->repaint();
    const double fill = MsSince(start);
    start = Clock::now();
    list.ColumnClick(kNameColumn);
    list.viewport()->repaint();
    clicks.push_back(MsSince(start));
    if (round % 2 == 0) floors.push_back(FloorRound(floor, rows));
    fills.push_back(fill);
    State.SetIterationTime(fill / 1000);
    if (list.topLevelItemCount() != n || floor.topLevelItemCount() != n) ++failures;
    list.ClearRows();
    floor.clear();
    QApplication::processEvents();
  }
  const double fill = bench_stats::Median(fills);
  State.counters["fill_sort_ms"] = fill;
  State.counters["click_ms"] = bench_stats::Median(clicks);
  State.counters["floor_ms"] = bench_stats::Median(floors);
  State.counters["over_floor"] = fill / std::max(bench_stats::Median(floors), 1e-9);
  const double goal = n == 10000 ? 200 : n == 100000 ? 3000 : 0;
  if (goal > 0) {
    State.counters["goal_ms"] = goal;
    State.counters["goal_met"] = fill < goal ? 1 : 0;
  }
  State.counters["failures"] = failures;
  if (failures > 0) State.SkipWithError("a round lost rows");
  State.SetComplexityN(n);
}
BENCHMARK(BM_ReportListFillAndSort)
    ->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

int main(int argc, char** argv) { return castra_bench::RunQtBenchmarks(argc, argv); }
