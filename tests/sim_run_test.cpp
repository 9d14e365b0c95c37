// End to end: zelk-sim runs the real brain in the default world, and the replay it
// writes shows the whole repertoire: wandering, a detection, the flee's turn and run,
// the extra turn when a wall blocks the run, and wandering again.  Two runs write the
// same bytes.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zelk/host.h>

#include "host_probe.h"
#include "replay/replay.h"
#include "run/host.h"
#include "run/simulation.h"
#include "run/tally.h"
#include "sim_support.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "world/world_file.h"

using nlohmann::json;

namespace {

struct SimRun {
  simtest::Outcome outcome;
  std::string page;
  json replay;
};

SimRun RunDefault(const TempDir& dir, const std::string& extra = "") {
  SimRun r;
  r.outcome = simtest::RunSim(dir.path().string(), "--replay run/replay.html " + extra);
  r.page = simtest::ReadFile((dir.path() / "run/replay.html").string());
  if (!r.page.empty()) r.replay = zelk::sim::DecodeReplay(r.page);
  return r;
}

bool Has(const json& frame, const char* what) {
  for (const json& c : frame["cmd"])
    if (c[0] == what) return true;
  return false;
}

// Turns of the tick other than the flee's 15-degree steps and the wander's 30.
int SmallTurns(const json& frame) {
  int n = 0;
  for (const json& c : frame["cmd"])
    if (c[0] == "t" && std::fabs(std::fabs(c[1].get<double>()) - 5) < 1e-3) ++n;
  return n;
}

TEST(DefaultRun, ShowsTheWholeRepertoire) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  SimRun run = RunDefault(dir);
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  const json& frames = run.replay["frames"];
  ASSERT_EQ(frames.size(), 300u);

  // It wanders first: a step and a 30-degree turn every tick.
  EXPECT_EQ(frames[0]["phase"], "wander");
  EXPECT_TRUE(Has(frames[0], "m"));

  // It sees a player and detects it.
  std::size_t detect = 0;
  while (detect < frames.size() && frames[detect]["phase"] != "detect") ++detect;
  ASSERT_LT(detect, frames.size()) << "no detection";
  ASSERT_GT(detect, 10u) << "it should wander for a while first";
  const json& seen = frames[detect]["seen"];
  std::size_t players = run.replay["world"]["players"].size();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [&](const json& i) { return i.get<std::size_t>() < players; }));
  EXPECT_EQ(frames[detect]["trace"].get<std::string>().rfind("Player Found  p=1", 0), 0u);

  // The flee: 40 ticks, first turning in steps of at most 15, then running.
  ASSERT_LT(detect + 41, frames.size());
  std::size_t t = detect + 1;
  int turning = 0;
  while (frames[t]["phase"] == "flee" && !Has(frames[t], "m") && !Has(frames[t], "a")) {
    ASSERT_EQ(frames[t]["cmd"].size(), 1u);
    EXPECT_LE(std::fabs(frames[t]["cmd"][0][1].get<double>()), 15.0 + 1e-3);
    ++turning;
    ++t;
  }
  EXPECT_GE(turning, 6);
  EXPECT_LE(turning, 12);
  bool blockedTurn = false, moved = false;
  double fleeStart[2] = {frames[t]["x"], frames[t]["y"]};
  for (std::size_t k = detect + 1; k <= detect + 40; ++k) {
    ASSERT_EQ(frames[k]["phase"], "flee") << "tick " << k;
    if (k < t) continue;
    // The running phase: every tick a step or a hop, and the extra 5-degree turn
    // exactly when the reading the brain took was below 24.
    EXPECT_TRUE(Has(frames[k], "m") != Has(frames[k], "a")) << "tick " << k;
    bool low = frames[k]["linear"].get<double>() < 24;
    EXPECT_EQ(SmallTurns(frames[k]), low ? 1 : 0) << "tick " << k;
    if (low && k > t) blockedTurn = true;
    moved = moved || Has(frames[k], "m");
  }
  EXPECT_TRUE(moved);
  // A wall stopped the run: a step of the flee collided and the brain turned the extra
  // 5 degrees on a running tick after it.
  EXPECT_TRUE(blockedTurn) << "the flee never met a wall";
  bool collided = false;
  for (std::size_t k = t; k <= detect + 40; ++k) collided = collided || frames[k]["collided"] == 1;
  EXPECT_TRUE(collided);
  double fleeEnd[2] = {frames[detect + 40]["x"], frames[detect + 40]["y"]};
  EXPECT_GT(std::hypot(fleeEnd[0] - fleeStart[0], fleeEnd[1] - fleeStart[1]), 100);

  // And it wanders again after the flee.
  bool again = false;
  for (std::size_t k = detect + 41; k < frames.size(); ++k)
    again = again || (frames[k]["phase"] == "wander" && Has(frames[k], "m"));
  EXPECT_TRUE(again);

  // Every tick drew the five marker lines (and the away line while fleeing).
  for (const json& f : frames) EXPECT_EQ(f["lines"].size(), f["phase"] == "wander" ? 5u : 6u);
}

TEST(DefaultRun, TraceLinesReachStandardOutputUnchangedAndTheSummaryGoesToStandardError) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  SimRun run = RunDefault(dir);
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  std::string traced;
  for (const json& f : run.replay["frames"]) traced += f["trace"].get<std::string>();
  EXPECT_EQ(run.outcome.out, traced);
  EXPECT_NE(run.outcome.out.find("LoopCounter = 24 p = 0\n"), std::string::npos);
  EXPECT_NE(run.outcome.out.find("     Turn CCW="), std::string::npos);
  // The profiler, served to the brain by the host, reports when it is stopped.
  EXPECT_NE(run.outcome.err.find("profiler: QuorlBrain tick: 300 polls"), std::string::npos)
      << run.outcome.err;
  // The default world shows one encounter: one detection, one flee, and the walls met.
  EXPECT_NE(run.outcome.err.find("zelk-sim: 300 ticks, detections 1, flees 1, "), std::string::npos)
      << run.outcome.err;
  EXPECT_EQ(run.outcome.err.find("collisions 0,"), std::string::npos) << run.outcome.err;
  EXPECT_NE(run.outcome.err.find(" microseconds per tick"), std::string::npos);
  // Not a terminal: no progress line.
  EXPECT_EQ(run.outcome.err.find('\r'), std::string::npos);
}

TEST(DefaultRun, TwoRunsWriteTheSameReplay) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  std::string first = RunDefault(dir).page;
  std::string second = RunDefault(dir).page;
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == second) << "the replays differ";
}

TEST(DefaultRun, TheReplayIsOnePageWithNothingFetched) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  SimRun run = RunDefault(dir, "--ticks 20 --quiet");
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  // Quiet: nothing but errors, and there are none; the profiler that the host serves
  // keeps its report too.
  EXPECT_EQ(run.outcome.err, "");
  EXPECT_EQ(run.replay["frames"].size(), 20u);
  for (const char* outside : {"http:", "https:", "src=", "<link", "@import", "url("})
    EXPECT_EQ(run.page.find(outside), std::string::npos) << outside;
}

// The brain is what it says it is: the replay calls it by the component's own name, and
// the QuorlBrain's phases and names for its debug styles go with the QuorlBrain itself,
// never with the module name it was served under.  A --module that differs from the
// brain's own name is a warning.
TEST(DefaultRun, TheBrainIsLabelledByItsOwnNameAndOnlyTheQuorlBrainGetsPhases) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  const struct {
    std::string args;
    const char* brain; // the replay's "brain"
    bool warns;
  } cases[] = {
      {"--brain " ZELK_HOST_PROBE_LIBRARY,
       R"({"module":"QuorlBrain","label":"HostProbe","phases":false})", false},
      {"--brain " ZELK_HOST_PROBE_LIBRARY " --module Probe",
       R"({"module":"Probe","label":"HostProbe","phases":false})", true},
      {"--brain " ZELK_HOST_PROBE_LIBRARY " --module HostProbe",
       R"({"module":"HostProbe","label":"HostProbe","phases":false})", false},
      {"--brain " ZELK_SIM_BRAIN " --module Mine",
       R"({"module":"Mine","label":"QuorlBrain","phases":true})", true},
      {"", R"({"module":"QuorlBrain","label":"QuorlBrain","phases":true})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const SimRun run = RunDefault(dir, "--ticks 10 --quiet " + c.args);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const json brain = json::parse(c.brain);
    EXPECT_EQ(run.replay["brain"], brain);
    EXPECT_EQ(run.outcome.err.find("differs from the brain's own name") != std::string::npos,
              c.warns)
        << run.outcome.err;
    const bool phased = brain["phases"];
    ASSERT_EQ(run.replay["frames"].size(), 10u);
    std::size_t withPhase = 0;
    for (const json& f : run.replay["frames"]) withPhase += !f["phase"].is_null();
    EXPECT_EQ(withPhase, phased ? 10u : 0u);
    EXPECT_EQ(run.replay["world"]["styles"].size(), phased ? 5u : 0u);
  }
}

// The same life in this process: the brain asks its parent, the host architecture, for
// the profiler that its description lists, and hands it back there when it is done.
TEST(BrainHost, ServesTheProfilerThroughTheParentChain) {
  zelk::EnterDataDirectory(ZELK_SIM_DATA); // the brain's taxonomy loads from here
  zelk::sim::World world = zelk::sim::LoadWorldText(zelk::sim::DefaultWorldText(), "default",
                                                    zelk::sim::TaxonomyKinds());
  zelk::sim::Recording recording(world.players.size());
  zelk::sim::Simulation sim(std::move(world), {&recording}, true, false);
  zelk::sim::HostArchitecture parent;
  zelk::ServeLibrary(ZELK_SIM_PROFILER, zelk::sim::kProfilerModule);
  zelk::HostedComponent brain(ZELK_SIM_BRAIN, zelk::sim::kBrainModule);
  brain.Init(ZELK_SIM_DATA "/brain/", &parent);
  EXPECT_EQ(brain.Import(zelk::sim::BodyOffers(sim.body)), std::vector<std::string>{});
  brain.ExportExecute();
  ASSERT_EQ(parent.served.size(), 1u);
  EXPECT_EQ(parent.served[0].type, "profiler");
  EXPECT_EQ(parent.served[0].component->GetName(), "TickProfiler");
  for (int t = 0; t < 30; ++t) sim.Tick(brain);
  brain.Shutdown();
  EXPECT_EQ(brain.Get(), nullptr);
  EXPECT_EQ(parent.removed, 1);
  ASSERT_EQ(recording.size(), 30u);
  // The trace was caught for the replay without reaching standard output.
  json frames = zelk::sim::DecodeReplay(zelk::sim::ReplayPage(sim.world, recording))["frames"];
  EXPECT_EQ(frames[23]["trace"], "LoopCounter = 24 p = 0\n");
}

// A brain that fails: one line names the failure and the status is 1, and the replay
// keeps every tick that completed, with the failure marked at its end (a completed
// run's replay has no such mark).  A failure in the brain's shut-down comes after all
// the ticks, and so belongs to no tick.
TEST(FailingBrain, TheReplayKeepsTheTicksThatCompletedAndMarksTheFailure) {
  const struct {
    const char* fault;
    const char* after; // good ticks first
    std::size_t frames;
    json tick;
    const char* operation;
  } cases[] = {
      {"execute standard", "12", 12, 12, "Execute()"},
      {"execute other", "3", 3, 3, "Execute()"},
      {"done zelk", "0", 20, nullptr, "Done(data)"},
  };
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "run");
  for (const auto& c : cases) {
    std::filesystem::remove(dir.path() / "run/replay.html");
    environment::Set(host_probe::kFault, c.fault);
    environment::Set(host_probe::kFaultAfter, c.after);
    const SimRun run =
        RunDefault(dir, "--ticks 20 --quiet --brain " ZELK_HOST_PROBE_LIBRARY " --module Probe");
    environment::Clear(host_probe::kFault);
    environment::Clear(host_probe::kFaultAfter);
    EXPECT_EQ(run.outcome.status, 1) << c.fault << ": " << run.outcome.err;
    ASSERT_TRUE(run.replay.is_object()) << c.fault << ": " << run.outcome.err;
    EXPECT_EQ(run.replay["frames"].size(), c.frames) << c.fault;
    EXPECT_TRUE(run.replay["cut"].is_null()) << c.fault;
    const json& end = run.replay["end"];
    EXPECT_EQ(end["how"], "failed") << c.fault;
    EXPECT_EQ(end["tick"], c.tick) << c.fault;
    EXPECT_EQ(end["operation"], c.operation) << c.fault;
    EXPECT_FALSE(end["cause"].get<std::string>().empty()) << c.fault;
    // The mark's text is the line that the program printed.
    const std::string text = end["text"];
    EXPECT_NE(text.find(c.operation), std::string::npos) << text;
    EXPECT_NE(run.outcome.err.find("zelk-sim: " + text + "\n"), std::string::npos)
        << run.outcome.err;
  }
  const SimRun whole = RunDefault(dir, "--ticks 20 --quiet");
  EXPECT_EQ(whole.outcome.status, 0);
  EXPECT_TRUE(whole.replay["end"].is_null());
  EXPECT_EQ(whole.page.find("\"end\":"), std::string::npos);
}

// The replay's memory is bounded: a brain that prints 2,000 bytes a tick, recorded with a
// small budget (or a small limit of ticks), gives a replay of the first ticks that
// decodes, marked as cut, while the run goes on to its last tick.
TEST(BoundedReplay, ARecordingCutAtItsBudgetKeepsTheFirstTicksAndTheRunGoesOn) {
  constexpr int kPrinted = 2000, kTicks = 60;
  const struct {
    std::size_t budget, mostTicks;
    const char* reason;
  } cases[] = {
      {64 << 10, zelk::sim::Recording::kMostTicks, "the replay's budget of 64 KiB was reached"},
      {zelk::sim::Recording::kByteBudget, 25, "the replay's limit of 25 ticks was reached"},
  };
  zelk::EnterDataDirectory(ZELK_SIM_DATA);
  environment::Set(host_probe::kPrint, std::to_string(kPrinted));
  for (const auto& c : cases) {
    zelk::sim::World world = simtest::OpenWorld();
    zelk::sim::Recording recording(world.players.size(), c.budget, c.mostTicks);
    zelk::sim::Tally tally;
    zelk::sim::Simulation sim(std::move(world), {&recording, &tally}, true, false);
    zelk::sim::HostArchitecture parent;
    zelk::HostedComponent brain(ZELK_HOST_PROBE_LIBRARY, "Probe");
    brain.Init("", &parent);
    brain.Import(zelk::sim::BodyOffers(sim.body));
    brain.ExportExecute();
    for (int t = 0; t < kTicks; ++t) sim.Tick(brain);
    brain.Shutdown();
    sim.End({});

    EXPECT_EQ(tally.Get().ticks, kTicks) << c.reason;
    ASSERT_TRUE(recording.Cut()) << c.reason;
    const long kept = recording.Cut()->tick;
    EXPECT_EQ(static_cast<long>(recording.size()), kept);
    EXPECT_GT(kept, 0) << c.reason;
    EXPECT_LT(kept, kTicks) << c.reason;
    EXPECT_LE(recording.Bytes(), c.budget) << c.reason;
    // It stopped when the next tick's trace could no longer fit, not before.
    if (c.mostTicks == zelk::sim::Recording::kMostTicks) {
      EXPECT_LT(c.budget - recording.Bytes(), 3u * kPrinted);
    }

    const json replay = zelk::sim::DecodeReplay(zelk::sim::ReplayPage(sim.world, recording));
    EXPECT_EQ(replay["cut"], (json{{"tick", kept}, {"reason", c.reason}}));
    EXPECT_TRUE(replay["end"].is_null());
    ASSERT_EQ(replay["frames"].size(), static_cast<std::size_t>(kept));
    const std::string last = replay["frames"][kept - 1]["trace"];
    EXPECT_EQ(last.size(), static_cast<std::size_t>(kPrinted));
    EXPECT_EQ(last.rfind(std::to_string(kept - 1) + " ..", 0), 0u) << last.substr(0, 20);
  }
  environment::Clear(host_probe::kPrint);
}

} // namespace

// The clock is read on a sample of the ticks, never the first: those frames carry the
// tick's time (the brain's share within it), the others say they were not timed, and
// the summary's figures are the means of the timed ticks.
TEST(TickTiming, ASampleOfTicksIsTimedAndTheSummaryTakesTheirMean) {
  struct Times : zelk::sim::FrameSink {
    std::vector<std::pair<double, double>> seen;
    void Add(const zelk::sim::Frame& f) override {
      seen.emplace_back(f.microseconds, f.animats[0].brainMicroseconds);
    }
  } times;
  zelk::EnterDataDirectory(ZELK_SIM_DATA);
  zelk::sim::Tally tally;
  zelk::sim::Simulation sim(simtest::OpenWorld(), {&times, &tally}, false, false);
  zelk::sim::HostArchitecture parent;
  zelk::HostedComponent brain(ZELK_HOST_PROBE_LIBRARY, "Probe");
  brain.Init("", &parent);
  brain.Import(zelk::sim::BodyOffers(sim.body));
  brain.ExportExecute();
  constexpr long kTicks = 3 * zelk::sim::kTimedEvery; // timed: 1, 18 and 35
  for (long t = 0; t < kTicks; ++t) sim.Tick(brain);
  brain.Shutdown();
  sim.End({});

  ASSERT_EQ(times.seen.size(), static_cast<std::size_t>(kTicks));
  long timed = 0;
  double sum = 0, brainSum = 0;
  for (long t = 0; t < kTicks; ++t) {
    const auto [whole, brainAlone] = times.seen[static_cast<std::size_t>(t)];
    if (t % zelk::sim::kTimedEvery != 1) {
      EXPECT_EQ(whole, zelk::sim::kUntimed) << t;
      EXPECT_EQ(brainAlone, zelk::sim::kUntimed) << t;
      continue;
    }
    ++timed;
    EXPECT_GE(whole, brainAlone) << t;
    EXPECT_GE(brainAlone, 0) << t;
    sum += whole;
    brainSum += brainAlone;
  }
  const zelk::sim::Summary& s = tally.Get();
  EXPECT_EQ(timed, 3);
  EXPECT_EQ(s.ticks, kTicks);
  EXPECT_EQ(s.timed, timed);
  EXPECT_DOUBLE_EQ(s.MicrosecondsPerTick(), sum / timed);
  EXPECT_DOUBLE_EQ(s.BrainMicrosecondsPerTick(), brainSum / timed);
}
