// A world's cost per animat as the herd grows.  Herds of 10 to 10,000 QuorlBrains (one
// library, a brain each) in an arena grown with them, so that every animat has as much
// room, as many neighbours in view, as many walls and boxes about it and as many players
// walking by whatever the size: with walls, boxes and what moves found by cell, a tick
// costs the same per animat at every size.  Beside it, the brains' ticks alone on bodies
// that stand still, the herds at twice the density, and the replay's bytes per animat and
// tick.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quiet_main.h"
#include "replay/recording.h"
#include "replay/replay.h"
#include "run/host.h"
#include "run/simulation.h"
#include "world/world.h"

using namespace zelk::sim;

namespace {

// Each animat's own square of the arena: as wide as an animat sees (800 units), so that
// even the herd of 10 has an arena (3,200 x 2,400) several fields of view wide instead of
// hardly one; and the herds at twice the density (half as wide), as they were first
// measured, where an animat sees four to five times as much.
constexpr double kRoom = 800;
constexpr double kCrowdedRoom = 400;

// A herd of `n` animats, one to each `room` x `room` square of an arena of as many rows of
// ceil(sqrt(n)) squares as it takes (the last row partly empty), each placed and turned
// at random within its square; a short wall about every fourth corner of the squares, a
// box about every tenth, an item at every tenth and a player for every ten animats,
// walking round a square of four rooms.  Nothing stands where an animat starts.
World Herd(int n, double room) {
  std::mt19937 random(11);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random); };
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + side - 1) / side;
  World w;
  w.name = "herd";
  w.width = room * side;
  w.depth = room * rows;
  w.AddBoundary(16);
  w.animats.clear();
  for (int i = 0; i < n; ++i) {
    AnimatSpec a;
    a.name = "animat" + std::to_string(i);
    a.position = {room * (i % side + 0.5) + in(-60, 60), room * (i / side + 0.5) + in(-60, 60)};
    a.heading = in(-180, 180);
    w.animats.push_back(a);
  }
  // The corners inside the arena, by number; what stands there is at least 140 units
  // from every animat's start.
  const int across = std::max(1, side - 1), corners = (side - 1) * (rows - 1);
  auto corner = [&](int k) {
    return Vec2(room * (k % across + 1), room * (k / across + 1)) + Vec2(in(-20, 20), in(-20, 20));
  };
  for (int k = 0; k < corners; ++k) {
    if (k % 4 == 0) {
      const double angle = in(0, 2 * kPi), half = in(10, 40);
      const Vec2 at = corner(k), along = Vec2(std::cos(angle), std::sin(angle)) * half;
      w.walls.push_back({at - along, at + along, 16});
    }
    if (k % 10 == 5) {
      const Vec2 at = corner(k);
      const double half = in(10, 30);
      w.boxes.push_back({at - Vec2(half, half), at + Vec2(half, half), 64});
    }
    if (k % 10 == 3) {
      const Vec2 at = corner(k);
      w.items.push_back(
          {"item" + std::to_string(k), k % 20 == 3 ? "health" : "ammo", {at.x, at.y, 0}});
    }
  }
  for (int p = 0; p < std::max(1, n / 10); ++p) {
    const int k = static_cast<int>(in(0, std::max(1, corners)));
    const Vec2 c = corners > 0 ? corner(k) : Vec2(room / 2, room / 2);
    Player player;
    player.name = "player" + std::to_string(p);
    player.route = {{c.x - room / 2, c.y - room / 2, 0},
                    {c.x + room / 2, c.y - room / 2, 0},
                    {c.x + room / 2, c.y + room / 2, 0},
                    {c.x - room / 2, c.y + room / 2, 0}};
    player.position = player.route[0];
    player.target = 1;
    w.players.push_back(player);
  }
  return w;
}

// The QuorlBrain with the tick profiler, as zelk-sim finds them.
BrainSetup Setup() {
  return BrainSetup{ZELK_SIM_BRAIN, kBrainModule, ZELK_SIM_PROFILER,
                    std::string(ZELK_SIM_DATA) + "/brain/"};
}

// A herd's run: every animat's brain created and started as zelk-sim does it, ticked a
// few times so that the herd has spread out of its starting order.
struct HerdRun {
  HerdRun(int n, double room, std::vector<FrameSink*> sinks = {})
      : sim(std::make_unique<Simulation>(Herd(n, room), std::move(sinks), false, false)) {
    for (const auto& animat : sim->animats) {
      animat->Create(Setup());
      animat->Start(parent);
    }
  }
  ~HerdRun() {
    for (auto a = sim->animats.rbegin(); a != sim->animats.rend(); ++a) (*a)->Shutdown();
  }
  HerdRun(const HerdRun&) = delete;
  HerdRun& operator=(const HerdRun&) = delete;

  HostArchitecture parent{true}; // outlives the brains; its profilers keep quiet
  std::unique_ptr<Simulation> sim;
};

// Every iteration is this many animat-ticks: a herd of n takes kAnimatTicks / n ticks.
constexpr int kAnimatTicks = 10000;
// The ticks that every herd runs before it is timed, whatever its size: out of its
// starting order, its first flees begun.
constexpr int kWarmTicks = 20;

// How many things an animat sees on a tick, on average over an iteration's worth of ticks
// after the timed ones (so that counting them costs the timed ticks nothing): the work of
// its sight, for the reader to judge the herds by.
double MeanSeen(Simulation& sim, int n) {
  double seen = 0;
  const int ticks = std::max(1, kAnimatTicks / n);
  for (int t = 0; t < ticks; ++t) {
    sim.Tick();
    for (const AnimatFrame& a : sim.LastFrame().animats) seen += static_cast<double>(a.seen.size());
  }
  return seen / (static_cast<double>(n) * ticks);
}

// Whole ticks of the herd: each brain thinks on the world as the tick began, the bodies
// step and meet, the players walk on, and the frame is made.
void HerdTicks(benchmark::State& state, double room) {
  const int n = static_cast<int>(state.range(0));
  HerdRun run(n, room);
  for (int t = 0; t < kWarmTicks; ++t) run.sim->Tick();
  for (auto _ : state)
    for (int t = 0; t < kAnimatTicks / n; ++t) run.sim->Tick();
  state.SetItemsProcessed(state.iterations() * kAnimatTicks);
  state.counters["per_animat_tick"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kAnimatTicks,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["seen"] = MeanSeen(*run.sim, n);
}
void BM_HerdTick(benchmark::State& state) { HerdTicks(state, kRoom); }
BENCHMARK(BM_HerdTick)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// At twice the density: what the things seen cost beside the rest.
void BM_CrowdedHerdTick(benchmark::State& state) { HerdTicks(state, kCrowdedRoom); }
BENCHMARK(BM_CrowdedHerdTick)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: every brain's Execute alone, on bodies that stand still (each sees what it
// saw as the tick began and nothing moves).  A herd's tick runs these and moves the world
// around them, so it cannot take less.
void BM_HerdBrainsAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  HerdRun run(n, kRoom);
  for (int t = 0; t < kWarmTicks; ++t) run.sim->Tick();
  for (auto _ : state)
    for (int t = 0; t < kAnimatTicks / n; ++t)
      for (const auto& animat : run.sim->animats) {
        animat->body.BeginTick();
        animat->Brain()->Tick();
      }
  state.SetItemsProcessed(state.iterations() * kAnimatTicks);
}
BENCHMARK(BM_HerdBrainsAlone)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The replay of a herd's run (at the density first measured, the replay's own figures
// being read against that): its bytes for each animat and tick once the dictionaries
// have settled, the growth of the page from the 1,000th tick to the 2,000th (the page's
// own sources and the world are the same in both), and the whole page's over 2,000 ticks.
void BM_HerdReplayBytes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), ticks = 1000;
  World world = Herd(n, kCrowdedRoom);
  Recording recording(world.players.size());
  HerdRun run(n, kCrowdedRoom, {&recording});
  for (int t = 0; t < ticks; ++t) run.sim->Tick();
  const std::size_t first = ReplayPage(run.sim->world, recording).size();
  for (int t = 0; t < ticks; ++t) run.sim->Tick();
  std::size_t size = 0;
  for (auto _ : state) size = ReplayPage(run.sim->world, recording).size();
  const double animatTicks = static_cast<double>(n) * ticks;
  state.counters["bytes_per_animat_tick"] = static_cast<double>(size - first) / animatTicks;
  state.counters["page_bytes_per_animat_tick"] = static_cast<double>(size) / (2 * animatTicks);
}
BENCHMARK(BM_HerdReplayBytes)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  return bench::QuietMain(argc, argv, [] {});
}
