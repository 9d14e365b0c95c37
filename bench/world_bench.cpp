// The world's cost as it grows.  A tick of the body (looking about, seeing, stepping) in
// worlds of 100 to 50,000 walls and a tenth as many boxes, the arena grown with them so
// that the walls stand as densely: with the walls and boxes found by cell, a tick costs
// the same whatever the world holds.  And loading world files of 100 to 10,000
// elements of each kind, the same number of elements in every iteration: linear checks
// cost the same per element at every size.
#include <cmath>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <zelk/body/motion.h>
#include <zelk/body/vision.h>

#include "world/body.h"
#include "world/world_file.h"

using namespace zelk::sim;

namespace {

// `walls` walls up to 120 units long and a tenth as many boxes, one wall to every
// 160 x 160 units on average, with two players and the animat in the middle.
World Walled(int walls) {
  std::mt19937 random(7);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random); };
  World w;
  w.width = w.depth = 160 * std::sqrt(static_cast<double>(walls));
  w.AddBoundary(16);
  w.animats[0].position = {w.width / 2, w.depth / 2};
  Vec2 push;
  for (int i = 0; i < walls; ++i) {
    Vec2 a(in(0, w.width), in(0, w.depth));
    double angle = in(0, 2 * kPi), length = in(10, 120);
    Wall wall{a, a + Vec2(std::cos(angle), std::sin(angle)) * length, 16};
    if (!Penetration(w.animats[0].position, 3 * w.animats[0].radius, wall, push))
      w.walls.push_back(wall);
  }
  for (int i = 0; i < walls / 10; ++i) {
    Vec2 lo(in(0, w.width), in(0, w.depth));
    Box box{lo, lo + Vec2(in(10, 60), in(10, 60)), 64};
    if (!Penetration(w.animats[0].position, 3 * w.animats[0].radius, box, push))
      w.boxes.push_back(box);
  }
  for (int i = 0; i < 2; ++i) {
    Player p;
    p.route = {{w.width / 2 + 300 * (i ? 1 : -1), w.depth / 2, 0},
               {w.width / 2, w.depth / 2 + 300, 0}};
    p.position = p.route[0];
    p.target = 1;
    w.players.push_back(p);
  }
  return w;
}

// The body's part of a tick: what a brain asks of it, and the step.
void BM_TickAmongWalls(benchmark::State& state) {
  World world = Walled(static_cast<int>(state.range(0)));
  world.Obstacles(); // made once, as a run does before its first tick
  Body body(world);
  auto* motion = dynamic_cast<zelk::body::motion::iRelative*>(body.Offer("motion"));
  auto* space = dynamic_cast<zelk::body::vision::iSpace*>(body.Offer("space"));
  auto* symbolic = dynamic_cast<zelk::body::vision::iSymbolic*>(body.Offer("visual"));
  long tick = 0;
  for (auto _ : state) {
    body.BeginTick();
    zelk::body::vision::EntityList seen;
    symbolic->GetVisible(seen);
    benchmark::DoNotOptimize(space->GetFreeDistance(Angles(0, 0, 0)));
    benchmark::DoNotOptimize(space->GetFreeDistance(Angles(0, 45, 0)));
    benchmark::DoNotOptimize(space->GetFreeDistance(Angles(0, -45, 0)));
    motion->Move(UnitX);
    motion->Turn(++tick % 24 < 12 ? 30.0f : -30.0f, 0);
    body.EndTick();
    world.StepPlayers();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickAmongWalls)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000);

// A world file of `n` walls, boxes, players, items and styles.
std::string WorldText(int n) {
  std::string text = "<world><arena width=\"100000\" depth=\"100000\"/>\n"
                     "<animat x=\"50000\" y=\"50000\"/>\n";
  for (int i = 0; i < n; ++i) {
    const std::string x = std::to_string(i % 1000 * 90 + 100),
                      y = std::to_string(i / 1000 * 90 + 100);
    text += "<wall x1=\"" + x + "\" y1=\"" + y + "\" x2=\"" + x + "\" y2=\"" + y + "5\"/>\n";
    text += "<box x1=\"" + x + "5\" y1=\"" + y + "\" x2=\"" + x + "9\" y2=\"" + y + "9\"/>\n";
    text += "<player name=\"p" + std::to_string(i) + "\"><waypoint x=\"" + x + "\" y=\"" + y +
            "\"/></player>\n";
    text += "<item kind=\"health\" name=\"i" + std::to_string(i) + "\" x=\"" + x + "\" y=\"" + y +
            "\"/>\n";
    text += "<style code=\"" + std::to_string(i) + "\" name=\"s\"/>\n";
  }
  return text + "</world>\n";
}

constexpr int kElementsPerIteration = 10000;

void BM_LoadWorldFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = WorldText(n);
  const std::vector<std::string> kinds = {"entity", "player", "item", "health"};
  for (auto _ : state)
    for (int i = 0; i < kElementsPerIteration / n; ++i)
      benchmark::DoNotOptimize(LoadWorldText(text, "w.xml", kinds).styles.size());
  state.SetItemsProcessed(state.iterations() * kElementsPerIteration);
}
BENCHMARK(BM_LoadWorldFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
