// Seeds: a world file's ranges drawn from a seed, each entity from a stream of its own;
// several seeds in one process as in separate ones; the determinism check.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/temp_dir.h"
#include "world/world_file.h"
#include "world/world_xml.h"

using namespace zelk::sim;
using nlohmann::json;

namespace {

// A world with a range in every place that takes one, and `before` in front of its
// players.
std::string Ranged(const std::string& before = "") {
  return "<world name=\"ranged\" ticks=\"40\">\n"
         "  <arena width=\"1000\" depth=\"800\"/>\n"
         "  <animat x=\"100..900\" y=\"100..700\" heading=\"-180..180\"/>\n" +
         before +
         "  <player name=\"red\" speed=\"2..8\">\n"
         "    <waypoint x=\"100..300\" y=\"400\" z=\"0..10\"/>\n"
         "    <waypoint x=\"500\" y=\"100..200\"/>\n"
         "  </player>\n"
         "  <player name=\"blue\" speed=\"4\"><waypoint x=\"50..950\" y=\"50..750\"/></player>\n"
         "  <item kind=\"health\" x=\"10..990\" y=\"10..790\" z=\"-5..5\"/>\n"
         "  <item kind=\"health\" x=\"10..990\" y=\"10..790\"/>\n"
         "</world>\n";
}

World Load(const std::string& text, std::optional<uint64_t> seed) {
  return LoadWorldText(text, "ranged.xml", {}, seed);
}

// Every number that a range of Ranged() gave, in one list.
std::vector<double> Drawn(const World& w) {
  const Player &red = w.players.at(0), &blue = w.players.at(1);
  const Item &first = w.items.at(0), &second = w.items.at(1);
  return {w.animats[0].position.x, w.animats[0].position.y, w.animats[0].heading, red.speed,
          red.route[0].x,          red.route[0].z,          red.route[1].y,       blue.route[0].x,
          blue.route[0].y,         first.position.x,        first.position.y,     first.position.z,
          second.position.x,       second.position.y};
}

TEST(Ranges, ASeedDrawsTheSameWorldEachTimeAndAnotherSeedAnother) {
  const std::vector<double> one = Drawn(Load(Ranged(), 1));
  EXPECT_EQ(Drawn(Load(Ranged(), 1)), one);
  const std::vector<double> two = Drawn(Load(Ranged(), 2));
  ASSERT_EQ(two.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_NE(one[i], two[i]) << "value " << i;
  // Within its range: the animat's place, its heading, the red player's speed.
  for (const World& w : {Load(Ranged(), 1), Load(Ranged(), 2), Load(Ranged(), 99)}) {
    EXPECT_GE(w.animats[0].position.x, 100);
    EXPECT_LT(w.animats[0].position.x, 900);
    EXPECT_GE(w.animats[0].heading, -180);
    EXPECT_LE(w.animats[0].heading, 180);
    EXPECT_GE(w.players[0].speed, 2);
    EXPECT_LT(w.players[0].speed, 8);
    EXPECT_EQ(w.players[0].position.x, w.players[0].route[0].x) << "it starts on its first point";
  }
}

// The streams and their mapping to numbers are the standard's and this program's own, so
// every platform and standard library draws these same numbers for seed 1.
TEST(Ranges, TheNumbersOfASeedAreTheSameOnEveryPlatform) {
  const World w = Load(Ranged(), 1);
  EXPECT_EQ(w.animats[0].position.x, 808.65385061086715);
  EXPECT_EQ(w.players[1].route[0].x, 109.40130645375733);
}

TEST(Ranges, WithoutASeedEachRangeTakesItsMidpoint) {
  const World w = Load(Ranged(), std::nullopt);
  EXPECT_EQ(w.animats[0].position.x, 500);
  EXPECT_EQ(w.animats[0].position.y, 400);
  EXPECT_EQ(w.animats[0].heading, 0);
  EXPECT_EQ(w.players[0].speed, 5);
  EXPECT_EQ(w.players[0].route[1].y, 150);
  EXPECT_EQ(w.items[0].position.z, 0);
}

// A player added in front of the others (or an item, or a range made a number) moves
// nobody else: each draws from its own stream, by its kind and name.
TEST(Ranges, AddingAPlayerDoesNotMoveTheOthers) {
  const World before = Load(Ranged(), 5);
  const World after = Load(
      Ranged("  <player name=\"green\" speed=\"1..9\"><waypoint x=\"1..999\" y=\"5\"/></player>\n"),
      5);
  ASSERT_EQ(after.players.size(), 3u);
  EXPECT_EQ(after.players[0].name, "green");
  EXPECT_EQ(after.animats[0].position.x, before.animats[0].position.x);
  for (std::size_t i = 0; i < before.players.size(); ++i) {
    EXPECT_EQ(after.players[i + 1].speed, before.players[i].speed);
    EXPECT_EQ(after.players[i + 1].route[0].x, before.players[i].route[0].x);
  }
  EXPECT_EQ(after.items[1].position.x, before.items[1].position.x);
  // Two items of one name draw from streams of their own.
  EXPECT_NE(before.items[0].position.x, before.items[1].position.x);
}

TEST(Ranges, ABadRangeIsAnErrorAtItsLine) {
  const struct {
    const char* animat;
    const char* message;
  } cases[] = {
      {"x=\"300..100\" y=\"50\"", "<animat> x=\"300..100\" is a range from high to low"},
      {"x=\"100..z\" y=\"50\"", "<animat> x=\"100..z\" is not a number range"},
      {"x=\"..100\" y=\"50\"", "<animat> x=\"..100\" is not a number range"},
      {"x=\"100\" y=\"-10..-1\"", "<animat> lies outside the arena (100, -5.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.animat);
    const std::string text = "<world>\n<arena width=\"400\" depth=\"400\"/>\n<animat " +
                             std::string(c.animat) + "/>\n</world>\n";
    try {
      Load(text, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const WorldError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("ranged.xml:3: ") + c.message);
    }
  }
}

// ---- zelk-sim with seeds

class Seeds : public testing::Test {
protected:
  simtest::Outcome Run(const std::string& args) {
    return simtest::RunSim(dir.path().string(), "--quiet --world ranged.xml " + args, 120);
  }
  std::string Read(const std::string& name) {
    return simtest::ReadFile((dir.path() / name).string());
  }
  // The lines of a result file, without the one member that the wall clock decides.
  std::vector<json> Lines(const std::string& name) {
    std::vector<json> lines;
    const std::string text = Read(name);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      json line = json::parse(text.substr(at, end - at));
      line.erase("us_per_tick");
      lines.push_back(line);
    }
    return lines;
  }
  void SetUp() override { dir.Write("ranged.xml", Ranged()); }
  TempDir dir;
};

#ifdef ZELK_SIM_BRAIN
TEST_F(Seeds, ASeedsReplayIsTheSameTwiceAndSaysWhoMadeIt) {
  for (const char* run : {"--seed 3 --replay a.html", "--seed 3 --replay b.html",
                          "--seed 4 --replay c.html", "--replay plain.html"})
    ASSERT_EQ(Run(run).status, 0) << run;
  EXPECT_EQ(Read("a.html"), Read("b.html"));
  EXPECT_NE(Read("a.html"), Read("c.html"));
  const json run = DecodeReplay(Read("a.html"));
  EXPECT_EQ(run["origin"]["seed"], 3);
  EXPECT_EQ(run["origin"]["version"], ZELK_PROJECT_VERSION);
  ASSERT_EQ(run["origin"]["builds"].size(), 1u);
  EXPECT_EQ(run["origin"]["builds"][0].get<std::string>().size(), 40u);
  EXPECT_TRUE(DecodeReplay(Read("plain.html"))["origin"].is_null())
      << "a run without a seed or a result keeps today's replay";
}

// One process through several seeds, each from a fresh world and a fresh brain, gives
// the lines that separate processes give, in its workers and in itself.
TEST_F(Seeds, SeveralSeedsInOneProcessGiveTheLinesOfSeparateProcesses) {
  for (const char* seed : {"7", "8", "9"})
    ASSERT_EQ(Run(std::string("--no-replay --result apart.json --seed ") + seed).status, 0);
  ASSERT_EQ(Run("--seeds 7-9 --result workers.json --replay out/r.html").status, 0);
  ASSERT_EQ(Run("--seeds 7-9 --result here.json --no-replay --in-process").status, 0);
  const std::vector<json> apart = Lines("apart.json");
  ASSERT_EQ(apart.size(), 3u);
  EXPECT_NE(apart[0]["animats"], apart[1]["animats"]);
  EXPECT_EQ(Lines("workers.json"), apart);
  EXPECT_EQ(Lines("here.json"), apart);
  for (const char* replay : {"out/r-7.html", "out/r-8.html", "out/r-9.html"})
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / replay)) << replay;
}

TEST_F(Seeds, TheDeterminismCheckPassesADeterministicBrain) {
  const simtest::Outcome o = Run("--determinism --seeds 1-2");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "seed 1: the same in both runs, 40 ticks\n"
                   "seed 2: the same in both runs, 40 ticks\n");
}
#endif

// A brain that prints its process's id from tick 4 on differs there in every pair of
// runs, and the check says so.
TEST_F(Seeds, TheDeterminismCheckFindsTheFirstTickThatDiffers) {
  const simtest::Outcome o =
      Run(std::string("--determinism --seed 5 --brain ") + ZELK_FAULTY_BRAIN_LIBRARY +
          " --module Faulty --brain-dir f/execute.pid.4 --ticks 10");
  EXPECT_EQ(o.status, 6) << o.err;
  EXPECT_EQ(o.out, "seed 5: the runs differ from tick 4\n");
  EXPECT_EQ(Run(std::string("--determinism --brain ") + ZELK_FAULTY_BRAIN_LIBRARY +
                " --module Faulty --brain-dir f/none --ticks 10")
                .out,
            "no seed: the same in both runs, 10 ticks\n");
}

} // namespace
