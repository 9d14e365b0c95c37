// A world's cost per animat as the herd grows.  Herds of 10 to 10,000 QuorlBrains (one
// library, a brain each) in an arena grown with them, so that every animat has as much
// room, as many neighbours in view, as many walls and boxes about it and as many players
// walking by whatever the size: with walls, boxes and what moves found by cell, a tick
// costs the same per animat at every size.  Beside it, the brains' ticks alone on bodies
// that stand still, and the replay's bytes per animat and tick.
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

// Each animat's own square of the arena.
constexpr double kRoom = 400;

// A herd of `n` animats, one to each kRoom x kRoom square of a square arena (the last row
// partly empty), each placed and turned at random within its square; a short wall about
// every fourth corner of the squares, a box about every tenth, an item at every tenth and
// a player for every ten animats, walking round a square of four rooms.  Nothing stands
// where an animat starts.
World Herd(int n) {
  std::mt19937 random(11);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random); };
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  World w;
  w.name = "herd";
  w.width = w.depth = kRoom * side;
  w.AddBoundary(16);
  w.animats.clear();
  for (int i = 0; i < n; ++i) {
    AnimatSpec a;
    a.name = "animat" + std::to_string(i);
    a.position = {kRoom * (i % side + 0.5) + in(-60, 60), kRoom * (i / side + 0.5) + in(-60, 60)};
    a.heading = in(-180, 180);
    w.animats.push_back(a);
  }
  // The corners inside the arena, by number; what stands there is at least 140 units
  // from every animat's start.
  const int corners = (side - 1) * (side - 1);
  auto corner = [&](int k) {
    return Vec2(kRoom * (k % (side - 1) + 1), kRoom * (k / (side - 1) + 1)) +
           Vec2(in(-20, 20), in(-20, 20));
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
    const Vec2 c = side > 1 ? corner(k) : Vec2(kRoom / 2, kRoom / 2);
    Player player;
    player.name = "player" + std::to_string(p);
    player.route = {{c.x - kRoom / 2, c.y - kRoom / 2, 0},
                    {c.x + kRoom / 2, c.y - kRoom / 2, 0},
                    {c.x + kRoom / 2, c.y + kRoom / 2, 0},
                    {c.x - kRoom / 2, c.y + kRoom / 2, 0}};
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
  explicit HerdRun(int n, std::vector<FrameSink*> sinks = {})
      : sim(std::make_unique<Simulation>(Herd(n), std::move(sinks), false, false)) {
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

// Whole ticks of the herd: each brain thinks on the world as the tick began, the bodies
// step and meet, the players walk on, and the frame is made.
void BM_HerdTick(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  HerdRun run(n);
  for (int t = 0; t < 5; ++t) run.sim->Tick();
  for (auto _ : state)
    for (int t = 0; t < kAnimatTicks / n; ++t) run.sim->Tick();
  state.SetItemsProcessed(state.iterations() * kAnimatTicks);
  state.counters["per_animat_tick"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kAnimatTicks,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // What an animat saw on the last tick, on average: the work of its sight.
  double seen = 0;
  for (const AnimatFrame& a : run.sim->LastFrame().animats)
    seen += static_cast<double>(a.seen.size());
  state.counters["seen"] = seen / n;
}
BENCHMARK(BM_HerdTick)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The floor: every brain's Execute alone, on bodies that stand still (each sees what it
// saw as the tick began and nothing moves).  A herd's tick runs these and moves the world
// around them, so it cannot take less.
void BM_HerdBrainsAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  HerdRun run(n);
  for (int t = 0; t < 5; ++t) run.sim->Tick();
  for (auto _ : state)
    for (int t = 0; t < kAnimatTicks / n; ++t)
      for (const auto& animat : run.sim->animats) {
        animat->body.BeginTick();
        animat->Brain()->Tick();
      }
  state.SetItemsProcessed(state.iterations() * kAnimatTicks);
}
BENCHMARK(BM_HerdBrainsAlone)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The replay of a herd's run: its bytes for each animat and tick once the dictionaries
// have settled, the growth of the page from the 1,000th tick to the 2,000th (the page's
// own sources and the world are the same in both), and the whole page's over 2,000 ticks.
void BM_HerdReplayBytes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), ticks = 1000;
  World world = Herd(n);
  Recording recording(world.players.size());
  HerdRun run(n, {&recording});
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
