// The MCAP recording of a run read back by an independent reader (@mcap/core, through
// the file's indexes and from start to end), compared with the replay of the same run.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcap/mcap_recording.h"
#include "replay/replay.h"
#include "sim_support.h"
#include "support/environment.h"
#include "support/temp_dir.h"

using nlohmann::json;
using zelk::sim::McapRecording;

namespace {

// What the reader found in `file`, as read_mcap.js prints it.
json ReadBack(const TempDir& dir, const std::string& file) {
  const std::string out = (dir.path() / "read.json").string();
  const std::string err = (dir.path() / "read.txt").string();
  const std::string command = "'" ZELK_NODE "' '" ZELK_MCAP_READ_SCRIPT "' '" ZELK_MCAP_NODE_MODULES
                              "' '" +
                              file + "' >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << simtest::ReadFile(err);
  return json::parse(simtest::ReadFile(out));
}

// The lines a tick printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

double Heading(const json& rotation) {
  return 2 * std::atan2(rotation.at("z").get<double>(), rotation.at("w").get<double>()) * 180 /
         3.14159265358979323846;
}

double AngleBetween(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

// The default world's run: every tick on every channel, in order, with the values the
// replay holds for the same tick.
TEST(McapReader, TheRecordingHoldsTheRunAsTheReplayDoes) {
  TempDir dir;
  const long ticks = 90;
  const simtest::Outcome o = simtest::RunSim(
      dir.path().string(), "--ticks " + std::to_string(ticks) + " --replay r.html --mcap run.mcap");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.err, ::testing::HasSubstr("MCAP recording written to "));
  const json replay = zelk::sim::DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()));
  const json& frames = replay.at("frames");
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(ticks));
  const json got = ReadBack(dir, (dir.path() / "run.mcap").string());

  // The channels and their schemas, by the names that viewers know.
  const std::vector<std::pair<std::string, std::string>> channels = {
      {"/arena", "foxglove.SceneUpdate"},
      {"/scene", "foxglove.SceneUpdate"},
      {"/tf", "foxglove.FrameTransform"},
      {"/log", "foxglove.Log"},
      {"/values", "zelk.Values"}};
  ASSERT_EQ(got.at("channels").size(), channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    EXPECT_EQ(got["channels"][i]["topic"], channels[i].first);
    EXPECT_EQ(got["channels"][i]["schema"], channels[i].second);
    EXPECT_EQ(got["channels"][i]["encoding"], "json");
  }
  for (const json& schema : got.at("schemas")) {
    EXPECT_EQ(schema["encoding"], "jsonschema");
    EXPECT_EQ(schema["data"]["title"], schema["name"]);
  }

  // The counts: one scene update, transform and values message a tick, one log line a
  // printed line, the arena once; the statistics and the reading from start to end agree.
  std::vector<std::pair<long, std::string>> printed;
  for (long t = 0; t < ticks; ++t)
    for (const std::string& line : Lines(frames[t].at("trace").get<std::string>()))
      printed.push_back({t, line});
  ASSERT_FALSE(printed.empty());
  const json& topics = got.at("topics");
  EXPECT_EQ(topics.at("/arena").size(), 1u);
  for (const char* perTick : {"/scene", "/tf", "/values"})
    EXPECT_EQ(topics.at(perTick).size(), static_cast<std::size_t>(ticks)) << perTick;
  ASSERT_EQ(topics.at("/log").size(), printed.size());
  const std::size_t messages = 1 + 3 * ticks + printed.size();
  EXPECT_EQ(got["statistics"]["messages"], messages);
  EXPECT_EQ(got["statistics"]["end"], (ticks - 1) * McapRecording::kTickNanoseconds);
  EXPECT_EQ(got["streamed"]["records"]["Message"], messages);
  EXPECT_TRUE(got["streamed"]["done"].get<bool>());
  EXPECT_EQ(topics["/arena"][0]["data"]["entities"][0]["cubes"].size(),
            replay["world"]["walls"].size());

  const std::size_t players = replay["world"]["players"].size();
  for (long t = 0; t < ticks; ++t) {
    SCOPED_TRACE("tick " + std::to_string(t));
    const json& f = frames[t];
    const uint64_t time = static_cast<uint64_t>(t) * McapRecording::kTickNanoseconds;
    const json& scene = topics["/scene"][t];
    const json& tf = topics["/tf"][t];
    const json& values = topics["/values"][t];
    for (const json* m : {&scene, &tf, &values}) {
      EXPECT_EQ((*m)["time"], time);
      EXPECT_EQ((*m)["sequence"], t);
    }
    // Where the animat's frame stands, and what the brain drew in it.
    EXPECT_NEAR(tf["data"]["translation"]["x"].get<double>(), f["x"].get<double>(), 1e-3);
    EXPECT_NEAR(tf["data"]["translation"]["y"].get<double>(), f["y"].get<double>(), 1e-3);
    EXPECT_LT(AngleBetween(Heading(tf["data"]["rotation"]), f["h"].get<double>()), 1e-3);
    const json& entities = scene["data"]["entities"];
    ASSERT_EQ(entities.size(), 2 + players);
    EXPECT_EQ(entities[0]["id"], "animat");
    EXPECT_EQ(entities[1]["id"],
              "player/" + replay["world"]["players"][0]["name"].get<std::string>());
    const json& drawings = entities.back();
    EXPECT_EQ(drawings["frame_id"], "animat");
    std::size_t drawn = 0;
    for (const json& l : drawings["lines"]) drawn += l["points"].size();
    EXPECT_EQ(drawn, 2 * f["lines"].size());
    EXPECT_EQ(drawings["spheres"].size(), f["points"].size());
    // The values that the replay plots.
    EXPECT_NEAR(values["data"]["linear"].get<double>(), f["linear"].get<double>(), 1e-3);
    EXPECT_EQ(values["data"]["flee_countdown"], f["countdown"]);
    EXPECT_EQ(values["data"]["collided"].get<bool>(), f["collided"].get<int>() == 1);
    bool seesPlayer = false;
    for (const json& i : f["seen"]) seesPlayer = seesPlayer || i.get<std::size_t>() < players;
    EXPECT_EQ(values["data"].contains("nearest_player"), seesPlayer);
  }
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const json& log = topics["/log"][i];
    EXPECT_EQ(log["time"],
              static_cast<uint64_t>(printed[i].first) * McapRecording::kTickNanoseconds);
    EXPECT_EQ(log["data"]["message"], printed[i].second);
    EXPECT_EQ(log["data"]["level"], 2); // info
  }
}

// A brain that fails: the ticks before the failure, and the failure's line last in the log.
TEST(McapReader, AFailedRunEndsWithItsLine) {
  TempDir dir;
  environment::Set("ZELK_HOST_PROBE_FAULT", "execute standard");
  environment::Set("ZELK_HOST_PROBE_AFTER", "4");
  const simtest::Outcome o = simtest::RunSim(
      dir.path().string(),
      "--brain " ZELK_HOST_PROBE_LIBRARY " --module Probe --ticks 10 --mcap run.mcap --no-replay");
  environment::Clear("ZELK_HOST_PROBE_FAULT");
  environment::Clear("ZELK_HOST_PROBE_AFTER");
  ASSERT_EQ(o.status, 1) << o.err;
  const json got = ReadBack(dir, (dir.path() / "run.mcap").string());
  const json& topics = got.at("topics");
  EXPECT_EQ(topics.at("/scene").size(), 4u);
  const json& last = topics.at("/log").back();
  EXPECT_EQ(last["data"]["level"], 4); // error
  EXPECT_THAT(last["data"]["message"].get<std::string>(), ::testing::HasSubstr("injected"));
  EXPECT_EQ(last["time"], 4 * McapRecording::kTickNanoseconds);
}

} // namespace
