// The main of a benchmark that drives a window: an application (offscreen
// unless a display is asked for) around Google Benchmark's run.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace castra_bench {

inline int RunQtBenchmarks(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace castra_bench
