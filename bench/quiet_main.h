// The main of a benchmark program whose brains print trace lines: standard output goes
// to /dev/null, where the lines would drown the report, and the report to the original
// standard output.  The brain's taxonomy loads from the working directory, which is made
// the simulator's data directory.
#pragma once

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <zelk/host.h>

namespace bench {

// Runs the benchmarks named on the command line; `first` runs before anything else (what
// must outlive everything the benchmarks make).  Exit status 1 when the set-up fails.
template <class First> int QuietMain(int argc, char** argv, First first) {
  int report = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  if (report < 0 || null < 0) return 1;
  std::fflush(stdout);
  dup2(null, STDOUT_FILENO);
  close(null);
  std::ofstream out("/proc/self/fd/" + std::to_string(report));
  try {
    first();
    zelk::EnterDataDirectory(ZELK_SIM_DATA);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&out);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace bench
