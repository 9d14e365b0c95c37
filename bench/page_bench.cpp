// The replay page with many animats, in headless Chromium: a frame with a herd of 1,000
// animats in view against a frame of the same world with one (goal: at most 4 times),
// and the time to open a 1,000-animat, 10,000-tick page against the browser reading the
// same bytes with nothing to unpack or draw.  The pages are written here, in the
// replay's packed form, from a herd that circles in place, each animat on a circle of
// its own with a wander's turns, flees now and then and a collision at each flee's end:
// the page's work depends on how many animats and ticks there are, not on who moved them.
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "page_browser.h"
#include "replay/recording.h"
#include "replay/replay.h"
#include "replay/replay_format.h"
#include "support/temp_dir.h"
#include "world/world.h"

namespace {

using nlohmann::json;
namespace packed = zelk::sim::replay;

constexpr long kTicks = 10000;
constexpr int kColumnsOfHerd = 40, kSpacing = 100; // the herd's grid: 40 a row, 100 apart

const TempDir& Scratch() {
  static const TempDir dir;
  return dir;
}

// An arena that holds the herd with room around it, a few walls and boxes for the
// fields of view to meet, and two players walking across.
json HerdWorld(int animats) {
  const int rows = (animats + kColumnsOfHerd - 1) / kColumnsOfHerd;
  const double width = kColumnsOfHerd * kSpacing + 400, depth = rows * kSpacing + 400;
  json walls = json::array(), boxes = json::array();
  for (double x = 600; x < width - 200; x += 900) walls.push_back({x, 100, x, depth / 2, 16});
  for (double x = 900; x < width - 200; x += 1100)
    boxes.push_back({x, depth - 300, x + 90, depth - 210, 48});
  json players = json::array();
  for (const char* name : {"red", "blue"})
    players.push_back({{"name", name}, {"kind", "player"}, {"route", json::array()}});
  return {{"name", "herd"},
          {"width", width},
          {"depth", depth},
          {"walls", walls},
          {"boxes", boxes},
          {"items", json::array()},
          {"players", players},
          {"styles", json::array()},
          {"animat", {{"radius", 16}, {"range", 700}, {"fov", 120}}}};
}

// The run's steps: a wander tick turning one way or the other, the flee's ticks with
// their countdowns, and the flee's last tick colliding.  [commands, drawing, seen,
// trace, flags, phase, countdown]
json Steps() {
  json steps = json::array();
  steps.push_back({0, 0, 0, 0, 0, 1, 0});
  steps.push_back({1, 0, 0, 1, 0, 1, 0});
  steps.push_back({2, 1, 1, 2, 0, 2, 40});
  for (int left = 39; left >= 0; --left) steps.push_back({0, 0, 0, 0, left ? 0 : 1, 4, left});
  return steps;
}
// The step of animat a on tick t: a 24-tick wander, and every 1,000 ticks (each animat
// at its own time) a detection and a flee of 40 ticks.
uint64_t StepOf(int a, long t) {
  const long phase = (t + 37L * a) % 1000;
  if (phase == 500) return 2;
  if (phase > 500 && phase <= 540) return static_cast<uint64_t>(3 + (phase - 501));
  return (t + a) % 24 == 0 ? 1 : 0;
}

std::string HerdJson(int animats) {
  json run;
  // A herd keeps each animat's parts, a single animat its steps (replay_format.h).
  const bool parts = animats > 1;
  run["format"] = parts ? "zelk-replay 3" : "zelk-replay 2";
  run["world"] = HerdWorld(1000); // one world for every herd, sized for the largest
  run["brain"] = {{"module", "QuorlBrain"}, {"label", "QuorlBrain"}, {"phases", true}};
  if (animats > 1) {
    run["animats"] = json::array();
    for (int a = 0; a < animats; ++a)
      run["animats"].push_back({{"name", "a" + std::to_string(a)},
                                {"kind", "animat"},
                                {"module", "QuorlBrain"},
                                {"label", "QuorlBrain"},
                                {"phases", true}});
  }
  run["ticks"] = kTicks;
  const json steps = Steps();
  run["steps"] = parts ? json::array() : steps;
  run["commands"] = {json::array({{"m", 1, 0, 0}}), json::array({{"t", 30, 0}, {"m", 1, 0, 0}}),
                     json::array({{"t", 150, 0}})};
  run["drawings"] = {json::array(), json::array({{0, 0, 0, 60, 20, 0, 1}})};
  run["seen"] = {json::array(), json::array({0})};
  run["traces"] = {"", "LoopCounter = 24 p = 0\n", "Player Found  p=1\n"};
  std::string columns;
  std::vector<packed::AnimatColumns> herd(static_cast<std::size_t>(animats));
  std::vector<packed::Unwrap> headings(static_cast<std::size_t>(animats));
  std::vector<packed::PlayerColumns> players(2);
  // Each animat's last commands, drawing, seen list and trace, and countdown.
  std::vector<std::array<uint64_t, 5>> last(static_cast<std::size_t>(animats),
                                            {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 0});
  const auto putParts = [&](std::array<uint64_t, 5>& was, const json& step) {
    uint64_t picks[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const uint64_t id = step[i];
      picks[i] = id == was[i] ? 0 : id + 1;
      was[i] = id;
    }
    for (std::size_t i = 0; i < 3; ++i) packed::PutUnsigned(columns, picks[i]);
    const uint64_t flags = step[4], phase = step[5];
    packed::PutUnsigned(columns, flags | phase << 1 | picks[3] << 4);
    const int64_t countdown = step[6];
    packed::PutSigned(columns, countdown - static_cast<int64_t>(was[4]));
    was[4] = static_cast<uint64_t>(countdown);
  };
  const double depth = run["world"]["depth"];
  for (long t = 0; t < kTicks; ++t) {
    for (int a = 0; a < animats; ++a) {
      packed::AnimatColumns& c = herd[static_cast<std::size_t>(a)];
      const double cx = 200 + kSpacing / 2.0 + (a % kColumnsOfHerd) * kSpacing,
                   cy = 200 + kSpacing / 2.0 + (a / kColumnsOfHerd) * kSpacing;
      const double angle = 0.05 * static_cast<double>(t) + a, r = 35 + a % 10;
      if (parts)
        putParts(last[static_cast<std::size_t>(a)], steps[StepOf(a, t)]);
      else
        packed::PutUnsigned(columns, StepOf(a, t));
      c.x.Put(columns, packed::Fixed(cx + r * std::cos(angle)));
      c.y.Put(columns, packed::Fixed(cy + r * std::sin(angle)));
      c.heading.Put(columns,
                    packed::Fixed(headings[static_cast<std::size_t>(a)](angle * 180 / M_PI + 90)));
      c.z.Put(columns, 0);
      c.linear.Put(columns, packed::Fixed(30 + (t + a) % 7));
    }
    for (std::size_t p = 0; p < players.size(); ++p) {
      const double x = 100 + static_cast<double>(t % 4000), y = depth * (p + 1) / 3;
      players[p].x.Put(columns, packed::Fixed(x));
      players[p].y.Put(columns, packed::Fixed(y));
      players[p].z.Put(columns, 0);
      players[p].heading.Put(columns, 0);
    }
  }
  std::string text = run.dump();
  text.insert(text.size() - 1, ",\"columns\":\"" + columns + "\"");
  return text;
}

// The herd's page of `animats` animats, and the same bytes with a script that only reads
// them.
struct Pages {
  std::string viewer, bare;
  explicit Pages(int animats) {
    const std::string name = "herd-" + std::to_string(animats);
    viewer = (Scratch().path() / (name + ".html")).string();
    bare = (Scratch().path() / (name + "-bare.html")).string();
    std::string page = zelk::sim::ReplayPage(zelk::sim::World{}, zelk::sim::Recording(0));
    const std::string empty = zelk::sim::ExtractReplayJson(page), data = HerdJson(animats);
    page.replace(page.find(empty), empty.size(), data);
    std::ofstream(viewer, std::ios::binary) << page;
    std::ofstream(bare, std::ios::binary)
        << "<!DOCTYPE html><html><body><script id=\"replay-data\" type=\"application/json\">"
        << data
        << "</script><script>window.bytes = "
           "document.getElementById('replay-data').textContent.length;</script></body></html>";
  }
};
const Pages& Herd(int animats) {
  static Pages one(1), thousand(1000);
  return animats == 1 ? one : thousand;
}

devtools::Browser* BrowserFor(benchmark::State& state) {
  return pagebench::BrowserFor(state, (Scratch().path() / "profile").string());
}

// A whole frame in the middle of the run, the arena fitted so that every animat is in
// view: the selected animat's path, view and drawings, every animat's disc, nose, marks
// and (few enough to read) name, the timeline.  The argument is the herd's size.
void BM_FrameOfHerd(benchmark::State& state) {
  devtools::Browser* b = BrowserFor(state);
  if (!b) return;
  b->Open("file://" + Herd(static_cast<int>(state.range(0))).viewer, pagebench::kViewerReady);
  const long t = kTicks / 2;
  b->Eval("zelkReplay.frame(" + std::to_string(t) + ")"); // the path long past, drawn once here
  for (auto _ : state) state.SetIterationTime(pagebench::FrameMilliseconds(*b, t) / 1000);
}
BENCHMARK(BM_FrameOfHerd)
    ->Arg(1)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Opening the 1,000-animat page: reading the data, unpacking its ten million animat-ticks,
// every animat's events for the timeline, the timeline and the first frame.
void BM_OpenHerdPage(benchmark::State& state) {
  pagebench::OpenTimed(state, BrowserFor(state), Herd(1000).viewer, pagebench::kViewerReady);
  state.counters["bytes_per_animat_tick"] =
      static_cast<double>(
          std::ifstream(Herd(1000).viewer, std::ios::ate | std::ios::binary).tellg()) /
      (1000.0 * kTicks);
}
BENCHMARK(BM_OpenHerdPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The floor: the browser reading the same data element, with nothing unpacked or drawn.
void BM_OpenHerdBytesBare(benchmark::State& state) {
  pagebench::OpenTimed(state, BrowserFor(state), Herd(1000).bare, "window.bytes > 0");
}
BENCHMARK(BM_OpenHerdBytesBare)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
