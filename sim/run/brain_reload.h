// Hot reload, on the side of the run that holds the brains: each brain's library (and
// its Architecture.xml and Knowledge.xml) watched, and a new version, once complete, copied
// under a name of its own into the run's private folder, so that the linker may write
// the next version meanwhile and Windows does not lock the build's own file.  A copy
// that does not load is never swapped in: the brain that runs goes on.  The swap itself,
// at a tick boundary, is the brain run's (brain_run.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zelk/data.h>

#include "run/command_log.h"
#include "run/host.h"
#include "system/file_watch.h"
#include "world/body.h"

namespace zelk { namespace sim {

// The hidden option that hands a live run's worker its handover file (frame_stream.h).
constexpr const char* kHandoverOption = "--live-handover";

// How long a new version must stay the same before it is taken: a linker writes its
// output in a burst.
constexpr std::chrono::milliseconds kSettle(300);
// How often a tick boundary looks at the watch: the clock is cheap, the system is not.
constexpr std::chrono::milliseconds kReloadLook(20);

// One brain library of a live run: the file the build writes, and the run's private copy
// of the version that runs.
struct HandedBrain {
  std::string watched;
  std::string copy;
};

// One swap as the worker makes it, for its parent: before the new version's first tick
// the old brain of every animat that ran `previous` saved its node in Done(data), and
// `next` takes over from `previous` for each of them.
struct SwapNote {
  long tick = 0;        // the first tick of the new version
  std::string watched;  // the library file that the build wrote
  std::string previous; // the private copy that ran until then
  std::string next;     // the private copy that runs from then on
  // Each animat swapped (its number in world order) and what its old brain saved,
  // handed to the new one's Load.
  std::vector<std::pair<uint32_t, DataNode>> saved;
};

// Told of what a reload does, by the run that holds the brains.
class SwapListener {
public:
  virtual ~SwapListener() = default;
  // The old brains are shut down and the new version is about to be loaded.
  virtual void Swapping(const SwapNote& swap) = 0;
  // A new version was not taken (it would not load); `line` says why.
  virtual void Kept(long tick, const std::string& line) = 0;
};

// What a live run's worker is handed when it starts (in a file that its option names):
// the run's private folder, the copies of the brains' libraries to load, and when it
// takes over from a worker that failed, where the run stood.
struct Handover {
  std::string folder; // where new versions of the brains' libraries are copied to
  std::vector<HandedBrain> brains;
  long tick = 0; // the first tick to run
  // For each animat in world order, the node its brain takes its state from; a node
  // without values or children: none.  Empty when no brain takes over.
  std::vector<DataNode> saved;
  // The commands of the ticks before `tick`, which bring the world to where it stood.
  CommandLog commands;
};

class BrainReload {
public:
  // Watches each of `brains` with the description files in the directories of the
  // animats that run it (`setups`, one an animat, whose libraries are the watched
  // files); copies go to `folder`.
  BrainReload(const std::vector<HandedBrain>& brains, const std::vector<BrainSetup>& setups,
              std::string folder, SwapListener& listener,
              FileWatch::Form form = FileWatch::Form::System);

  struct Change {
    std::size_t brain; // its index in the brains given
    std::string next;  // the private copy of its new version
  };
  // At the boundary before `tick`: the brains whose new version is ready to take over.
  // Never waits but for the copies themselves.
  std::vector<Change> Due(long tick);

  // The private copy that runs for the library file `watched`; `watched` itself when it
  // is none of those given.
  std::string CopyOf(const std::string& watched) const;
  const HandedBrain& Brain(std::size_t i) const { return brains[i].handed; }
  // The swap sets the copy that runs.
  void Ran(std::size_t i, const std::string& copy) { brains[i].handed.copy = copy; }
  SwapListener& Listener() { return listener; }

private:
  using Clock = std::chrono::steady_clock;
  struct Watched {
    HandedBrain handed;
    std::unique_ptr<FileWatch> watch;
  };
  std::vector<Watched> brains;
  std::string folder;
  SwapListener& listener;
  Clock::time_point nextLook;
};

// The handover in the file at `path`; throws std::runtime_error naming the file.
Handover LoadHandover(const std::string& path);
// Writes it to a new file at `path`; empty text, or why it could not.
std::string SaveHandover(const std::string& path, const Handover& handover);

// A copy of `library` in `folder` under a new name that keeps the file's extension; empty
// text, with the reason in `reason`, when it cannot be made.
std::string PrivateCopy(const std::string& library, const std::string& folder, std::string& reason);

// Why `file` would not serve as a component library (the loader's own words), or empty
// text when it loads and has the entry point that creates components.
std::string WhyNotLoadable(const std::string& file);

}} // namespace zelk::sim
