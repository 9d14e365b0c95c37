#include "batch/result.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "run/stage.h"

namespace zelk { namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Numbers kept to the step that they are worth, so that the line stays short and the
// same run gives the same text: distances to a thousandth (as the replay keeps them),
// times to a hundredth of a microsecond.
double Rounded(double v, double scale) { return std::round(v * scale) / scale; }

Json OrNull(long v) { return v >= 0 ? Json(v) : Json(nullptr); }

Json AnimatJson(const AnimatResult& a, bool phased, bool crashed) {
  Json latency = Json::array();
  for (long ticks : a.fleeLatency) latency.push_back(OrNull(ticks));
  Json phases =
      phased ? Json{{"wander", a.wander}, {"detect", a.detect}, {"flee", a.flee}} : Json(nullptr);
  return Json{{"name", a.name},
              {"brain", a.brain},
              {"detections", a.summary.detections},
              {"flees", a.summary.flees},
              {"collisions", a.summary.collisions},
              {"travelled", Rounded(a.summary.travelled, 1000)},
              {"first_detection", OrNull(a.firstDetection)},
              {"flee_latency", latency},
              {"phase_ticks", phases},
              {"crashed", crashed}};
}

// Whether the run ended by a failure of the brain's: its throw, a crash, a stage past
// its time or the process ended by the brain.  An interruption is nobody's crash.
bool BrainFailed(Ending how) { return how != Ending::Completed && how != Ending::Interrupted; }

} // namespace

RunResult::RunResult(ResultFacts facts) : facts(std::move(facts)), animats(1), detectedAt(1, -1) {
  if (!this->facts.brains.empty()) label = this->facts.brains[0].module;
}

void RunResult::Start(const RunStart& start) {
  if (start.animats.empty()) return;
  const AnimatStart& first = start.animats[0];
  label = first.label;
  phased = first.phased;
  animats.resize(start.animats.size());
  detectedAt.assign(start.animats.size(), -1);
  for (std::size_t k = 0; k < start.animats.size(); ++k) {
    const AnimatStart& a = start.animats[k];
    if (k < facts.animatBrains.size()) animats[k].brain = facts.animatBrains[k];
    if (start.animats.size() > 1) animats[k].name = a.name;
    if (animats[k].brain < facts.brains.size()) {
      facts.brains[animats[k].brain].module = a.module;
      facts.brains[animats[k].brain].label = a.label;
    }
  }
}

void RunResult::Add(const Frame& frame) {
  if (facts.frames) digests.Add(frame);
  tally.Add(frame);
  for (std::size_t k = 0; k < frame.animats.size() && k < animats.size(); ++k) {
    AnimatResult& a = animats[k];
    a.summary = tally.Animats()[k];
    long& detected = detectedAt[k];
    switch (frame.animats[k].phase.phase) {
      case Phase::Wander: ++a.wander; break;
      case Phase::Detect:
        ++a.detect;
        if (a.firstDetection < 0) a.firstDetection = frame.tick;
        a.fleeLatency.push_back(-1);
        detected = frame.tick;
        break;
      case Phase::FleeTurning:
      case Phase::FleeRunning:
        ++a.flee;
        if (detected >= 0) a.fleeLatency.back() = frame.tick - detected;
        detected = -1;
        break;
      case Phase::None: break;
    }
  }
}

void RunResult::Finish(const RunEnd& runEnd) {
  end = runEnd;
  digests.Finish(runEnd);
}

std::string RunResult::Line() const {
  Json brains = Json::array();
  for (const ResultBrain& b : facts.brains)
    brains.push_back(Json{{"library", b.library},
                          {"module", b.module},
                          {"label", b.label.empty() ? label : b.label},
                          {"build", b.build.empty() ? Json(nullptr) : Json(b.build)}});
  Json list = Json::array();
  for (const AnimatResult& a : animats) list.push_back(AnimatJson(a, phased, BrainFailed(end.how)));
  const Summary& s = tally.Get();
  Json line{
      {"format", kResultFormat},
      {"seed", facts.seed ? Json(*facts.seed) : Json(nullptr)},
      {"world", facts.world},
      {"world_file", facts.worldFile.empty() ? Json(nullptr) : Json(facts.worldFile)},
      {"version", ZELK_SIM_VERSION},
      {"brains", brains},
      {"ticks", s.ticks},
      {"end", Json{{"how", EndingName(end.how)}, {"tick", end.tick}, {"message", end.message}}},
      {"animats", list},
      {"us_per_tick", Rounded(s.MicrosecondsPerTick(), 100)}};
  if (facts.frames) line["frames"] = digests.Text();
  // Bytes that are not UTF-8 (a brain's message may hold any) become U+FFFD.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}} // namespace zelk::sim
