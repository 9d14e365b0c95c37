// zelk-sim's result line: its members for the default world against the replay of the
// same run, a run that failed, and where the line goes.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/temp_dir.h"

// Members in the order they were written.
using json = nlohmann::ordered_json;

namespace {

// The lines as they were written, their members in their order.
std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(json::parse(text.substr(at, end - at)));
  EXPECT_EQ(at, text.size()) << "the last line has no line end";
  return lines;
}

class Result : public testing::Test {
protected:
  simtest::Outcome Run(const std::string& args) {
    return simtest::RunSim(dir.path().string(), "--quiet " + args, 120);
  }
  std::string Read(const std::string& name) {
    return simtest::ReadFile((dir.path() / name).string());
  }
  TempDir dir;
};

#ifdef ZELK_SIM_BRAIN
// Every member of the default world's line, in its order, and its numbers against what
// the replay of the same run shows tick by tick.
TEST_F(Result, TheDefaultWorldsLineAgreesWithItsReplay) {
  const simtest::Outcome o = Run("--replay run.html --result run.json");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<json> lines = Lines(Read("run.json"));
  ASSERT_EQ(lines.size(), 1u);
  const json& line = lines[0];
  std::vector<std::string> keys;
  for (const auto& member : line.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "seed", "world", "world_file", "version",
                                            "brains", "ticks", "end", "animats", "us_per_tick"}));
  EXPECT_EQ(line["format"], "zelk-result 1");
  EXPECT_TRUE(line["seed"].is_null());
  EXPECT_TRUE(line["world_file"].is_null());
  EXPECT_EQ(line["end"], (json{{"how", "completed"}, {"tick", -1}, {"message", ""}}));

  const nlohmann::json run = zelk::sim::DecodeReplay(Read("run.html"));
  EXPECT_EQ(line["world"].dump(), run["world"]["name"].dump());
  ASSERT_EQ(line["brains"].size(), 1u);
  const json& brain = line["brains"][0];
  EXPECT_EQ(brain["module"].dump(), run["brain"]["module"].dump());
  EXPECT_EQ(brain["label"].dump(), run["brain"]["label"].dump());
  EXPECT_EQ(std::filesystem::path(brain["library"].get<std::string>()),
            std::filesystem::absolute(ZELK_SIM_BRAIN));
  const std::string build = brain["build"];
  EXPECT_EQ(build.size(), 40u);
  EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos) << build;

  const nlohmann::json& frames = run["frames"];
  ASSERT_EQ(line["ticks"], frames.size());
  long detections = 0, flee = 0, wander = 0, collisions = 0, first = -1, lastDetect = -1;
  std::vector<long> latency;
  double path = 0;
  for (std::size_t t = 0; t < frames.size(); ++t) {
    const nlohmann::json& f = frames[t];
    const long tick = static_cast<long>(t);
    if (f["phase"] == "detect") {
      ++detections;
      if (first < 0) first = tick;
      lastDetect = tick;
    } else if (f["phase"] == "flee" && lastDetect >= 0) {
      latency.push_back(tick - lastDetect);
      lastDetect = -1;
    }
    flee += f["phase"] == "flee";
    wander += f["phase"] == "wander";
    collisions += f["collided"].get<int>();
    if (t > 0)
      path += std::hypot(f["x"].get<double>() - frames[t - 1]["x"].get<double>(),
                         f["y"].get<double>() - frames[t - 1]["y"].get<double>());
  }
  const json& animat = line["animats"][0];
  ASSERT_EQ(line["animats"].size(), 1u);
  EXPECT_EQ(animat["name"], "animat");
  EXPECT_EQ(animat["brain"], 0);
  EXPECT_GT(detections, 0) << "the default world has a detection";
  EXPECT_EQ(animat["detections"], detections);
  EXPECT_EQ(animat["first_detection"], first);
  EXPECT_EQ(animat["flee_latency"], json(latency));
  EXPECT_EQ(animat["phase_ticks"],
            (json{{"wander", wander}, {"detect", detections}, {"flee", flee}}));
  EXPECT_EQ(animat["collisions"], collisions);
  // The replay shows where each tick began: the last tick's step (at most the default
  // animat's 30 units) is the one it lacks.
  const double travelled = animat["travelled"];
  EXPECT_GE(travelled, path - 0.01);
  EXPECT_LE(travelled, path + 30 + 0.01);
  EXPECT_EQ(animat["crashed"], false);
  EXPECT_GT(line["us_per_tick"].get<double>(), 0);
}

// Standard output carries the line alone; a file takes one line a run, appended.
TEST_F(Result, TheLineGoesToStandardOutputAloneOrIsAppendedToAFile) {
  simtest::Outcome o = Run("--no-replay --result -");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<json> out = Lines(o.out);
  ASSERT_EQ(out.size(), 1u) << o.out;
  EXPECT_EQ(out[0]["ticks"], 300);

  for (const char* seed : {"1", "2"}) {
    o = Run(std::string("--no-replay --ticks 30 --result runs.json --seed ") + seed);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out, "") << "the trace lines go to standard output as ever";
  }
  const std::vector<json> lines = Lines(Read("runs.json"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["seed"], 1);
  EXPECT_EQ(lines[1]["seed"], 2);
  EXPECT_EQ(lines[1]["ticks"], 30);
}
#endif

// A run that the brain ended still gets its line, which says how and where.
TEST_F(Result, AFailedRunsLineSaysHowItEnded) {
  const struct {
    const char* fault;
    const char* how;
    long tick, ticks;
  } cases[] = {
      {"execute.null.4", "crashed", 4, 4},
      {"execute.zelk.2", "failed", 2, 2},
      {"init.abort", "crashed", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string file = std::string(c.fault) + ".json";
    const simtest::Outcome o = Run(std::string("--brain ") + ZELK_FAULTY_BRAIN_LIBRARY +
                                   " --module Faulty --brain-dir f/" + c.fault +
                                   " --no-replay --ticks 6 --result " + file);
    EXPECT_NE(o.status, 0);
    const std::vector<json> lines = Lines(Read(file));
    ASSERT_EQ(lines.size(), 1u);
    const json& line = lines[0];
    EXPECT_EQ(line["end"]["how"], c.how);
    EXPECT_EQ(line["end"]["tick"], c.tick);
    EXPECT_EQ(line["ticks"], c.ticks);
    EXPECT_NE(line["end"]["message"], "");
    EXPECT_EQ(line["animats"][0]["crashed"], true);
    EXPECT_TRUE(line["animats"][0]["phase_ticks"].is_null()) << "the faulty brain is not read";
  }
}

// A place that cannot take the line, or a line that would land in one of the run's own
// files, refuses the run before its first tick and leaves the file as it was.
TEST_F(Result, AResultThatCannotBeWrittenRefusesTheRun) {
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string world =
      dir.Write("world.xml", simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml"));
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  const struct {
    std::string args, error;
  } cases[] = {
      {"--no-replay --result folder", "cannot write the result to folder: "},
      {"--no-replay --result missing/run.json", "cannot write the result to missing/run.json: "},
      {"--world world.xml --no-replay --result world.xml",
       "the result " + at("world.xml") + " is the world file " + at("world.xml") + "; "},
      {"--replay same.html --result ./same.html",
       "the result " + at("same.html") + " is the replay " + at("same.html") + "; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const simtest::Outcome o = Run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("zelk-sim: " + c.error, 0), 0u) << o.err;
    EXPECT_EQ(o.out, "") << "no tick ran";
  }
  EXPECT_EQ(simtest::ReadFile(world), simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "same.html"));
}

} // namespace
