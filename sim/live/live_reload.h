// Hot reload with rollback, on the live run's supervising side.  The worker holds the
// brains, watches their libraries and swaps a new version in at a tick boundary
// (run/brain_reload.h); this side keeps what a rollback needs: the run's private folder,
// each library's version that proved itself, the commands of every tick so far (a
// compact log, run/command_log.h), and, while a new version is on trial (its first
// kTrialTicks ticks), the one before it with the nodes its brains saved.  When the new
// version fails on trial (it throws in Init, refuses what the run needs, crashes, hangs),
// a worker with the one before it takes over from where the run stood: the world brought
// there by the commands, the swapped brains by their saved nodes (the other animats'
// brains start afresh in it).  Each reload, and each version refused or rolled back, is
// one line on standard error, a notice on the page and a mark on the timeline.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "live/live_run.h"
#include "run/worker.h"

namespace zelk { namespace sim {

// How many ticks a new version runs before it counts as proven.
constexpr long kTrialTicks = 20;

class LiveReloads : public ReloadWatch {
public:
  // `setups`: the animats' brains, whose libraries are the files the build writes.
  // Throws std::runtime_error when the private folder or the first copies cannot be
  // made.
  LiveReloads(const std::vector<BrainSetup>& setups, LiveRun& live);
  // The private folder goes, with every copy in it.
  ~LiveReloads() override;
  LiveReloads(const LiveReloads&) = delete;
  LiveReloads& operator=(const LiveReloads&) = delete;

  // A fresh run from tick 0 with the version that proved itself last.
  std::vector<std::string> First(const std::vector<std::string>& args) override;
  void Swapped(const SwapNote& swap, FrameSink& sink) override;
  void Kept(long tick, const std::string& line, FrameSink& sink) override;
  void Ticked(const Frame& frame, FrameSink& sink) override;
  bool RollBack(const RunEnd& end, FrameSink& sink, std::vector<std::string>& args) override;

  const std::string& Folder() const { return folder; }

private:
  struct Trial {
    SwapNote swap;
    std::string build;
  };
  // Says `line` on standard error and on the page, and marks it at `tick`.
  void Say(long tick, const std::string& build, const std::string& line, bool refused,
           FrameSink& sink);
  // The arguments of a worker handed `handover`.
  std::vector<std::string> Handing(const Handover& handover);
  // The handover of a fresh run, with the versions that proved themselves.
  Handover Fresh() const;
  void Proven();

  LiveRun& live;
  std::string folder;
  std::vector<HandedBrain> current; // each library's version that proved itself
  std::size_t animats = 0;
  std::vector<std::string> base; // the program's own arguments
  CommandLog commands;           // of every tick of this run so far
  std::optional<Trial> trial;
  int handovers = 0; // the files written, for their names
};

}} // namespace zelk::sim
