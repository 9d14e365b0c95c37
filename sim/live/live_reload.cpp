/*
 * Keeps private copies of the brain libraries and the record needed to undo a reload. First and
 * RollBack write a handover file and return the program arguments that name it; Swapped puts a new
 * version on trial, Ticked logs each frame's commands and ends the trial after enough ticks, and
 * RollBack returns to the previous version if the run ends before that. First has to come before
 * RollBack, because it sets the arguments that both build on.
 */
#include "live/live_reload.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "batch/build_id.h"
#include "live/live_server.h"

namespace zelk { namespace sim {

namespace {

namespace fs = std::filesystem;

// A folder of the user's own in the temporary folder, for this run alone.
std::string PrivateFolder() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error)
    throw std::runtime_error("no temporary folder for the brain's copies: " + error.message());
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path folder = temporary / ("zelk-live-" + RandomToken().substr(0, 12));
    // Only a folder made by this very call is used, since the whole folder is deleted at the end
    // of the run.
    if (!fs::create_directory(folder, error)) {
      if (!error) continue; // there already
      throw std::runtime_error("cannot make a folder in " + temporary.string() + ": " +
                               error.message());
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return folder.string();
  }
  throw std::runtime_error("no free name for a folder in " + temporary.string());
}

// The first digits of a build id, as a line shows it.
std::string Short(const std::string& build) {
  return build.empty() ? "unknown build" : "build " + build.substr(0, 12);
}

} // namespace

LiveReloads::LiveReloads(const std::vector<BrainSetup>& setups, LiveRun& live)
    : live(live), folder(PrivateFolder()), animats(setups.size()) {
  for (const BrainSetup& setup : setups) {
    bool known = false;
    // Setups that share a library share one copy, so `current` has one entry a library while
    // `animats` counts the setups.
    for (const HandedBrain& b : current) known = known || b.watched == setup.library;
    if (known) continue;
    std::string reason;
    const std::string copy = PrivateCopy(setup.library, folder, reason);
    if (copy.empty()) {
      std::error_code ignored;
      // The destructor does not run for an object whose constructor throws, so the folder is
      // removed here.
      fs::remove_all(folder, ignored);
      throw std::runtime_error("cannot copy " + setup.library + " into " + folder + ": " + reason);
    }
    current.push_back({setup.library, copy});
  }
}

LiveReloads::~LiveReloads() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

Handover LiveReloads::Fresh() const {
  Handover handover;
  handover.folder = folder;
  handover.brains = current;
  return handover;
}

std::vector<std::string> LiveReloads::Handing(const Handover& handover) {
  // The counter gives each handover a file name of its own: handover-1, handover-2 and so on.
  const std::string file =
      (fs::path(folder) / ("handover-" + std::to_string(++handovers))).string();
  const std::string failed = SaveHandover(file, handover);
  if (!failed.empty()) throw std::runtime_error(failed);
  // Works on a copy of `base`, so the handover options of earlier starts do not pile up.
  std::vector<std::string> args = base;
  args.push_back(std::string(kHandoverOption) + "=" + file);
  return args;
}

std::vector<std::string> LiveReloads::First(const std::vector<std::string>& args) {
  base = args;
  // A first start has no past: ticks logged by an earlier run must not be replayed into it.
  commands = CommandLog();
  trial.reset();
  return Handing(Fresh());
}

void LiveReloads::Say(long tick, const std::string& build, const std::string& line, bool refused,
                      FrameSink& sink) {
  std::cerr << "zelk-sim: " << line << std::endl;
  live.Notice(line);
  // The mark carries the line only for a refusal; an empty text there stands for a reload that was
  // taken.
  sink.Reloaded(ReloadMark{tick, build, refused ? line : std::string()});
}

// The version on trial proved itself.
void LiveReloads::Proven() {
  // Until this point `current` still names the copy from before the swap.
  for (HandedBrain& b : current)
    if (b.watched == trial->swap.watched) b.copy = trial->swap.next;
  trial.reset();
}

void LiveReloads::Swapped(const SwapNote& swap, FrameSink& sink) {
  // A swap while one is on trial: the one on trial has proven what it could.
  if (trial) Proven();
  trial = Trial{swap, BuildId(swap.next)};
  Say(swap.tick, trial->build,
      "reloaded " + swap.watched + " at tick " + std::to_string(swap.tick) + " (" +
          Short(trial->build) + ")",
      false, sink);
}

void LiveReloads::Kept(long tick, const std::string& line, FrameSink& sink) {
  Say(tick, "", line, true, sink);
}

void LiveReloads::Ticked(const Frame& frame, FrameSink&) {
  CommandLog::Tick tick;
  tick.reserve(frame.animats.size());
  for (const AnimatFrame& animat : frame.animats) tick.push_back(animat.commands);
  // Logged before the trial is looked at, so the log also covers the ticks of a version that later
  // fails.
  commands.Add(frame.tick, tick);
  // The swap's own tick counts as the first of the trial: after a swap at tick 100, the frame of
  // tick 100 + kTrialTicks - 1 is the one that ends it.
  if (!trial || frame.tick < trial->swap.tick + kTrialTicks - 1) return;
  // Comes before the restart, so that `current` already names the new copy.
  Proven();
  if (live.RestartsOnReload()) live.Restart();
}

bool LiveReloads::RollBack(const RunEnd& end, FrameSink& sink, std::vector<std::string>& args) {
  // With no version on trial there is nothing to go back to, and `args` is left untouched.
  if (!trial) return false;
  Handover handover = Fresh();
  for (HandedBrain& b : handover.brains)
    if (b.watched == trial->swap.watched) b.copy = trial->swap.previous;
  handover.saved.resize(animats);
  // Saved nodes are placed by animat number; numbers beyond the run's animats are dropped, and
  // animats without a node keep an empty one.
  for (const auto& [animat, node] : trial->swap.saved)
    if (animat < animats) handover.saved[animat] = node;
  handover.tick = commands.Ticks();
  handover.commands = commands;
  // Copied because the reset on the next line destroys the swap they come from. After it, a
  // further failure without a new swap gets false from RollBack.
  const std::string watched = trial->swap.watched, previous = trial->swap.previous;
  trial.reset();
  Say(handover.tick, BuildId(previous),
      "rolled back the new version of " + watched + ": " + end.message +
          "; the previous version goes on from tick " + std::to_string(handover.tick),
      true, sink);
  args = Handing(handover);
  return true;
}

}} // namespace zelk::sim
