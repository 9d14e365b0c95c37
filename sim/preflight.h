// What can be known about a run's files before its first tick, checked before it: a run
// that would fail at its end (a replay that cannot be written, or that would replace one
// of the run's own inputs) is refused before the brain is even loaded.
#pragma once

#include <string>
#include <vector>

#include "run/host.h"

namespace zelk { namespace sim {

// What is wrong with `given` as the brain's library before any loader sees it: one line
// when it names a directory, a FIFO, a device or anything else but a regular file
// (which no loader takes, and which could hang one), empty otherwise.
std::string NotABrainLibrary(const std::string& given);

// One file the run reads, with what it is to the run ("the world file").
struct RunInput {
  std::string what;
  std::string path;
};

// The files that a run with these places reads: the world file (none for the built-in
// world), the entity taxonomy of the data directory, each brain's library and its
// description and knowledge, and the tick profiler's library; each file once.
std::vector<RunInput> RunInputs(const std::string& world, const std::string& data,
                                const std::vector<BrainSetup>& brains);

// One file that the run writes at its end: what it is ("the replay") and the option
// that names it ("--replay").
struct OutputFile {
  std::string what;
  std::string option;
};

// Makes the output's folder when it is missing and makes sure that a file can be written
// there: a temporary file is made beside `path` and removed again, as the output's own
// write will do at the end.  Refuses an output that is one of `inputs`, however it is
// spelt or linked (the same file by its identity on the disk), one that is a directory,
// and one that is the same path as any of `others` (the run's other outputs).  Empty
// text when the output can be written; else one line that names the path (and the input
// it would replace).
std::string PrepareOutput(const std::string& path, const OutputFile& output,
                          const std::vector<RunInput>& inputs,
                          const std::vector<std::string>& others = {});

// The replay's PrepareOutput.
std::string PrepareReplay(const std::string& replay, const std::vector<RunInput>& inputs);

// Refuses a result file that is one of `inputs` or of the run's other `outputs` (the
// replay, the MCAP recording), however it is spelt or linked: one line that names both,
// or empty text.  Asked before the result file is made.
std::string RefuseResult(const std::string& result, const std::vector<RunInput>& inputs,
                         const std::vector<RunInput>& outputs);

}} // namespace zelk::sim
