// The replay's data: packed numbers that read back as written, repeated content stored
// once, the same bytes for the same run, names and trace lines that cannot break out of
// the page's data element, and the QuorlBrain's phases read off what it did.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/recording.h"
#include "replay/replay.h"
#include "replay/replay_format.h"
#include "run/brain_phase.h"
#include "sim_support.h"
#include "world/world.h"

using nlohmann::json;
using namespace zelk::sim;

namespace {

TEST(ReplayFormat, NumbersReadBackAsWrittenAndSmallOnesTakeOneDigit) {
  const int64_t most = std::numeric_limits<int64_t>::max(),
                least = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t value;
    std::size_t digits;
  } cases[] = {{0, 1},   {1, 1},   {-1, 1},      {15, 1},     {-16, 1},   {16, 2},    {-17, 2},
               {511, 2}, {512, 3}, {1000000, 5}, {-30000, 4}, {most, 13}, {least, 13}};
  for (const auto& c : cases) {
    std::string text;
    replay::PutSigned(text, c.value);
    EXPECT_EQ(text.size(), c.digits) << c.value;
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
        std::string::npos);
    std::size_t at = 0;
    int64_t back = 0;
    ASSERT_TRUE(replay::GetSigned(text, at, back)) << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(at, text.size());
  }
  // A number cut short, or a byte that is not a digit, is no number.
  std::size_t at = 0;
  int64_t v = 0;
  std::string cut;
  replay::PutSigned(cut, 1000000);
  cut.pop_back();
  EXPECT_FALSE(replay::GetSigned(cut, at, v));
  at = 0;
  EXPECT_FALSE(replay::GetSigned("<", at, v));
  // Thousandths, rounded; nothing that is not a number.
  EXPECT_EQ(replay::Fixed(1.2345), 1235);
  EXPECT_EQ(replay::Fixed(-0.0004), 0);
  EXPECT_EQ(replay::Fixed(std::nan("")), 0);
  EXPECT_EQ(replay::Fixed(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(replay::Fixed(1e13), replay::Fixed(replay::kLargest));
}

// The packing's own arithmetic against the maths library's: thousandths rounded half
// away from zero, the remainder by 360 with its ties to the even multiple, and the
// digits of numbers at every length's edge.
TEST(ReplayFormat, PackingAgreesWithTheMathsLibrary) {
  std::vector<double> values = {0,       0.0005, -0.0005, 0.0015, -0.0025,   1.0004999,
                                179.999, 180,    -180,    540,    -540,      900,
                                1260,    -1260,  360,     -720,   1e9 + 0.5, 1e12 - 0.25,
                                1e12,    -1e12,  2e12,    -3e15,  5e-324,    179.99999999999997};
  for (double v : std::vector<double>(values)) {
    values.push_back(std::nextafter(v, 1e300));
    values.push_back(std::nextafter(v, -1e300));
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> wide(-1e6, 1e6), narrow(-400, 400);
  for (int i = 0; i < 20000; ++i) values.push_back(i % 2 ? wide(random) : narrow(random));
  // Halfway cases, in thousandths and between multiples of 360.
  for (int i = -50; i <= 50; ++i) {
    values.push_back((i + 0.5) / 1000);
    values.push_back(180.0 * (2 * i + 1));
  }
  for (double v : values) {
    const double clamped = std::min(std::max(v, -replay::kLargest), replay::kLargest);
    EXPECT_EQ(replay::Fixed(v), std::llround(clamped * replay::kScale)) << v;
    if (std::fabs(v) <= replay::kLargest) {
      EXPECT_EQ(replay::Remainder360(v), std::remainder(v, 360.0)) << v;
    }
  }
  // Many at a time, as a block's column is packed (every other number, and an odd count
  // that leaves one over), the same as one at a time, in both orders of differences and
  // not-a-numbers included; and blocks of a number that stays, long and short, before and
  // after others.
  for (double special : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL, -0.0, 7e14})
    values.insert(values.begin() + 40, special);
  std::vector<std::vector<double>> blocks;
  for (std::size_t from = 0; from < values.size(); from += 403)
    blocks.emplace_back(values.begin() + from,
                        values.begin() + std::min<std::size_t>(from + 403, values.size()));
  for (const std::size_t count : {9, 3, 2, 1, 36}) {
    blocks.insert(blocks.begin() + 1, std::vector<double>(2 * count, 0.25 * count));
    blocks.insert(blocks.begin() + 1, std::vector<double>(2 * count, std::nan("")));
  }
  for (const int order : {1, 2}) {
    replay::DeltaColumn oneByOne(order), many(order);
    std::vector<uint64_t> expected, packed;
    for (const std::vector<double>& block : blocks) {
      const std::size_t count = block.size() / 2;
      for (std::size_t i = 0; i < count; ++i)
        expected.push_back(oneByOne.Folded(replay::Fixed(block[1 + 2 * i])));
      packed.resize(expected.size());
      many.PackEach(block.data() + 1, 2, count, packed.data() + packed.size() - count, 1);
    }
    EXPECT_EQ(packed, expected) << "differences of order " << order;
  }
  for (uint64_t edge = 1; edge != 0 && edge < (uint64_t(1) << 63); edge <<= 5) {
    for (uint64_t v : {edge - 1, edge, edge + 1}) {
      std::string text;
      replay::PutUnsigned(text, v);
      std::size_t digits = 1;
      for (uint64_t rest = v; rest >= 32; rest >>= 5) ++digits;
      EXPECT_EQ(text.size(), digits) << v;
      std::size_t at = 0;
      uint64_t back = 0;
      EXPECT_TRUE(replay::GetUnsigned(text, at, back) && back == v && at == text.size()) << v;
    }
  }
}

// Unwrapping takes each heading the short way round from the last, as the remainder of
// their difference says, whatever the path: steady whole turns one way (a player's loop,
// whose differences sit near ever larger multiples of 360), turns back and forth about
// one multiple, jumps of exactly half a turn (the ties), huge and odd angles.
TEST(ReplayFormat, UnwrappingTakesTheShortWayRoundOnEveryPath) {
  std::vector<std::vector<double>> paths;
  std::vector<double> loops, swings, halves, odd;
  for (int t = 0; t < 4000; ++t) {
    loops.push_back(std::remainder(t * 7.25, 360.0)); // about 80 turns one way
    swings.push_back(std::remainder((t % 24 < 12 ? t % 24 : 24 - t % 24) * 30.0 + 170, 360.0));
    halves.push_back(t % 3 == 0 ? 180.0 : t % 3 == 1 ? 0.0 : -180.0);
  }
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> any(-1e13, 1e13), step(-400, 400);
  double wander = 0;
  for (int t = 0; t < 4000; ++t) {
    wander += step(random);
    odd.push_back(t % 50 == 0 ? any(random) : t % 97 == 0 ? std::nan("") : wander);
  }
  for (const auto& path : {loops, swings, halves, odd}) {
    replay::Unwrap unwrap;
    double last = 0;
    for (std::size_t t = 0; t < path.size(); ++t) {
      const double degrees = std::isfinite(path[t]) ? path[t] : 0;
      last = t == 0 ? degrees : last + replay::Remainder360(degrees - last);
      ASSERT_EQ(unwrap(path[t]), last) << "tick " << t << " of a path from " << path[0];
    }
  }
}

// A dictionary hands out the index of each value's first appearance, however the values
// repeat: the last one again, a cycle coming round, a value that broke a cycle.
TEST(ReplayFormat, DictionaryIndexesAreFirstAppearances) {
  Dictionary<std::string> dictionary;
  std::map<std::string, uint32_t> first;
  const std::vector<std::string> sequence = {"a", "b", "a", "b", "c", "a", "b", "c", "a", "c",
                                             "c", "b", "d", "a", "d", "b", "a", "b", "",  "a"};
  for (const std::string& value : sequence) {
    const uint32_t id = dictionary.Intern(
        [&](const std::string& v) { return v == value; },
        [&](KeyBytes& key) { key.Add(value.data(), value.size()); }, [&] { return value; });
    const auto known = first.emplace(value, static_cast<uint32_t>(first.size())).first;
    EXPECT_EQ(id, known->second) << value;
  }
  ASSERT_EQ(dictionary.Values().size(), first.size());
  for (const auto& entry : first) EXPECT_EQ(dictionary.Values()[entry.second], entry.first);
}

// The same past the index's growth: a thousand values, each found again by its bytes
// among the others (lengths of every remainder by eight, values alike but for their
// last byte) in an order that the last value and its follower cannot foretell.
TEST(ReplayFormat, ManyValuesAreFoundAgainByTheirBytes) {
  std::vector<std::string> distinct;
  for (int i = 0; i < 1000; ++i)
    distinct.push_back(std::string(static_cast<std::size_t>(i % 23), 'x') + std::to_string(i));
  distinct.push_back(std::string(40, 'y') + '\0');
  distinct.push_back(std::string(40, 'y') + '\1');
  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> pick(0, distinct.size() - 1);
  Dictionary<std::string> dictionary;
  std::map<std::string, uint32_t> first;
  for (int i = 0; i < 20000; ++i) {
    const std::string& value = distinct[i < 1002 ? static_cast<std::size_t>(i) : pick(random)];
    const uint32_t id = dictionary.Intern(
        [&](const std::string& v) { return v == value; },
        [&](KeyBytes& key) { key.Add(value.data(), value.size()); }, [&] { return value; });
    const auto known = first.emplace(value, static_cast<uint32_t>(first.size())).first;
    ASSERT_EQ(id, known->second) << "value " << i;
  }
  EXPECT_EQ(dictionary.Values().size(), distinct.size());
}

// A world of two players, and the frames of its ticks set by hand.
struct Fixture {
  World world;
  Fixture() {
    world.name = "small";
    world.width = 400;
    world.depth = 300;
    world.walls.push_back({{0, 0}, {400, 0}, 16});
    world.boxes.push_back({{10, 20}, {30, 40}, 48});
    world.items.push_back({"medkit", "health", {50, 60, 0}});
    for (const char* name : {"red", "blue"}) {
      Player p;
      p.name = name;
      p.route = {{1, 2, 0}, {3, 4, 0}};
      world.players.push_back(p);
    }
  }
  // A frame with the world's players where they stand now.
  Frame At(const Pose& pose) const {
    Frame f;
    f.animats.resize(1);
    f.animats[0].pose = pose;
    for (const Player& p : world.players) f.players.push_back({p.position, p.heading});
    return f;
  }
};

TEST(ReplayData, TicksReadBackAsRecorded) {
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  Recording rec(fx.world.players.size());
  std::vector<Pose> poses;
  for (int t = 0; t < 12; ++t) {
    // Steady motion, a heading that crosses 180 degrees, a hop, and players that walk.
    Pose pose{{100.25 + 30 * t, 200.5 - 7.0004 * t},
              t % 2 ? 16.0 : 0.0,
              WrapDegrees(150 + 17.5 * t),
              32 - 1.5f * t};
    poses.push_back(pose);
    fx.world.players[0].position = {10.0 * t, 5, 0};
    fx.world.players[0].heading = WrapDegrees(170 + 5 * t);
    fx.world.players[1].position = {300, 100 + 0.5 * t, 2};
    Frame f = fx.At(pose);
    f.animats[0].commands = {{'m', 0, 0, Vector3(1, 0, 0)}, {'t', 15.5f, 0, Vector3()}};
    if (t == 3) f.animats[0].commands = {{'a', 0, 0, Vector3()}, {'t', -5, 2, Vector3()}};
    f.animats[0].lines = {{Vector3(1, 2, 3), Vector3(4, 5, 6), 3}};
    if (t == 5) f.animats[0].points = {{Vector3(7, 8, 9), Vector3(7, 8, 9), 12}};
    if (t > 6) f.animats[0].seen = {0, 2};
    if (t == 4) f.animats[0].trace = "first\n\nthird";
    f.animats[0].collided = t == 8;
    f.animats[0].phase = {t == 2 ? Phase::Detect : Phase::Wander, t == 2 ? 40 : 0};
    rec.Add(f);
  }
  json run = DecodeReplay(ReplayPage(fx.world, rec));
  const json& frames = run["frames"];
  ASSERT_EQ(frames.size(), 12u);
  for (int t = 0; t < 12; ++t) {
    const json& f = frames[t];
    EXPECT_NEAR(f["x"].get<double>(), poses[t].position.x, 5e-4) << t;
    EXPECT_NEAR(f["y"].get<double>(), poses[t].position.y, 5e-4) << t;
    EXPECT_NEAR(f["h"].get<double>(), poses[t].heading, 5e-4) << t;
    EXPECT_NEAR(f["z"].get<double>(), poses[t].z, 5e-4) << t;
    EXPECT_NEAR(f["linear"].get<double>(), poses[t].linear, 5e-4) << t;
    EXPECT_NEAR(f["players"][0][0].get<double>(), 10.0 * t, 5e-4);
    EXPECT_NEAR(f["players"][0][3].get<double>(), WrapDegrees(170 + 5 * t), 5e-4);
    EXPECT_NEAR(f["players"][1][1].get<double>(), 100 + 0.5 * t, 5e-4);
    EXPECT_EQ(f["players"][1][2], 2);
    EXPECT_EQ(f["collided"], t == 8 ? 1 : 0);
    EXPECT_EQ(f["phase"], t == 2 ? "detect" : "wander");
    EXPECT_EQ(f["countdown"], t == 2 ? 40 : 0);
    EXPECT_EQ(f["seen"], t > 6 ? json::parse("[0,2]") : json::array());
    EXPECT_EQ(f["lines"], json::parse("[[1,2,3,4,5,6,3]]"));
    EXPECT_EQ(f["points"], t == 5 ? json::parse("[[7,8,9,12]]") : json::array());
    EXPECT_EQ(f["trace"], t == 4 ? "first\n\nthird" : "");
  }
  // Every command with what it carries: a move its direction, a turn yaw and pitch.
  EXPECT_EQ(frames[0]["cmd"], json::parse(R"([["m",1,0,0],["t",15.5,0]])"));
  EXPECT_EQ(frames[3]["cmd"], json::parse(R"([["a"],["t",-5,2]])"));
  EXPECT_EQ(run["brain"],
            json::parse(R"({"module":"QuorlBrain","label":"QuorlBrain","phases":true})"));

  // Repeated content is stored once: two command lists, two drawings, two trace texts.
  json data = json::parse(ExtractReplayJson(ReplayPage(fx.world, rec)));
  EXPECT_EQ(data["commands"].size(), 2u);
  EXPECT_EQ(data["drawings"].size(), 2u);
  EXPECT_EQ(data["traces"], json::parse(R"(["","first\n\nthird"])"));
}

TEST(ReplayData, SteadyTicksCostAFewBytesAndTheSameRunGivesTheSameBytes) {
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  auto record = [&](int ticks) {
    Recording rec(fx.world.players.size());
    for (int t = 0; t < ticks; ++t) {
      fx.world.players[0].position = {1 + 8.0 / 3 * t, 2, 0};
      rec.Add(fx.At({{100 + 30.0 * t, 200}, 0, 0, 32}));
    }
    return rec;
  };
  Recording a = record(1000), b = record(1000);
  EXPECT_EQ(ReplayPage(fx.world, a), ReplayPage(fx.world, b));
  // One step, five numbers of the animat and four of each player, one digit each.
  EXPECT_LE(a.Columns().size(), 1000u * 14 + 40);
  EXPECT_EQ(a.Steps().size(), 1u);
}

// The recording packs its ticks' numbers many ticks at a time, and whenever its columns
// are read: whenever that is, they are what packing each tick as it came gives (the
// format's own columns, tick by tick), through small and large numbers and numbers that
// are not, headings that go round, and a second animat that joins the frames on the way.
TEST(ReplayData, ColumnsAreTheSameHoweverOftenTheyAreRead) {
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> jump(-5000, 5000), turn(-400, 400);
  std::vector<Frame> frames;
  for (int t = 0; t < 400; ++t) {
    Frame f = fx.At({{t % 7 ? 10.0 * t : jump(random), 0.25 * t}, 0, turn(random), 24});
    if (t >= 150) f.animats.push_back(f.animats[0]), f.animats[1].pose.position.y = jump(random);
    for (PlayerPose& p : f.players) p.heading = turn(random), p.position.x = t * 1.5;
    // Now and then a number that is not one, or one past the largest kept.
    if (t % 41 == 5) f.players[0].position.z = std::nan("");
    if (t % 43 == 7) f.players[0].position.z = t % 2 ? 3e13 : -HUGE_VAL;
    frames.push_back(f);
  }
  // Tick by tick, as the format tells it: each animat's step and numbers, then the players'.
  std::string expected;
  std::vector<replay::AnimatColumns> animats(2);
  std::vector<replay::Unwrap> turns(2 + fx.world.players.size());
  std::vector<replay::PlayerColumns> players(fx.world.players.size());
  for (const Frame& f : frames) {
    for (std::size_t k = 0; k < f.animats.size(); ++k) {
      const Pose& pose = f.animats[k].pose;
      replay::PutUnsigned(expected, 0); // every tick is the same step
      animats[k].x.Put(expected, replay::Fixed(pose.position.x));
      animats[k].y.Put(expected, replay::Fixed(pose.position.y));
      animats[k].heading.Put(expected, replay::Fixed(turns[k](pose.heading)));
      animats[k].z.Put(expected, replay::Fixed(pose.z));
      animats[k].linear.Put(expected, replay::Fixed(pose.linear));
    }
    for (std::size_t i = 0; i < players.size(); ++i) {
      const PlayerPose& p = f.players[i];
      players[i].x.Put(expected, replay::Fixed(p.position.x));
      players[i].y.Put(expected, replay::Fixed(p.position.y));
      players[i].z.Put(expected, replay::Fixed(p.position.z));
      players[i].heading.Put(expected, replay::Fixed(turns[2 + i](p.heading)));
    }
  }
  for (const std::size_t every : {std::size_t(1), std::size_t(3), std::size_t(37), frames.size()}) {
    Recording rec(fx.world.players.size());
    std::string seen;
    for (std::size_t t = 0; t < frames.size(); ++t) {
      rec.Add(frames[t]);
      if ((t + 1) % every != 0) continue;
      // What was read before stays as it was, and the rest follows it.
      ASSERT_EQ(rec.Columns().compare(0, seen.size(), seen), 0) << every << " at " << t;
      seen = rec.Columns();
    }
    EXPECT_EQ(rec.Columns(), expected) << "read every " << every << " ticks";
  }
}

// Several animats keep each their parts, told against their own last tick, instead of a
// step: every part of every animat reads back as it was recorded, whether it changed
// from the animat's last tick, came back to an earlier value or stayed; a world of one
// keeps its steps; and parts that name a last value before there is one are refused.
TEST(ReplayData, PartsOfSeveralAnimatsReadBackAsRecorded) {
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  fx.world.animats.resize(3);
  Recording rec(fx.world.players.size());
  std::vector<Frame> frames;
  for (int t = 0; t < 30; ++t) {
    Frame f = fx.At({{10.0 * t, 5}, 0, 3.0 * t, 32});
    f.animats.resize(3, f.animats[0]);
    for (int k = 0; k < 3; ++k) {
      AnimatFrame& a = f.animats[k];
      // Each part changes on ticks of its own, and comes back to where it was.
      a.commands = {{(t / (k + 1)) % 3 ? 'm' : 't', 0, 0, Vector3(1, 0, 0)}};
      if ((t + k) % 4 == 0) a.lines = {{Vector3(k, 0, 0), Vector3(0, t % 8, 0), 2}};
      a.seen = t % 5 < k ? std::vector<uint32_t>{0, uint32_t(3 + k)} : std::vector<uint32_t>{};
      if (t % 7 == k) a.trace = "tick " + std::to_string(t) + "\n";
      a.collided = (t + k) % 6 == 0;
      a.phase = {t > 10 + k ? Phase::FleeRunning : Phase::Wander, t > 10 + k ? 40 - t : 0};
      a.pose.position.y = 100.0 * k;
    }
    rec.Add(f);
    frames.push_back(f);
  }
  const std::string page = ReplayPage(fx.world, rec);
  const json data = json::parse(ExtractReplayJson(page));
  EXPECT_EQ(data["format"], "zelk-replay 3");
  EXPECT_EQ(data["steps"], json::array());
  const json run = DecodeReplay(page);
  ASSERT_EQ(run["frames"].size(), frames.size());
  for (std::size_t t = 0; t < frames.size(); ++t)
    for (std::size_t k = 0; k < 3; ++k) {
      const AnimatFrame& want = frames[t].animats[k];
      const json& got = run["frames"][t]["animats"][k];
      const std::string at = "tick " + std::to_string(t) + ", animat " + std::to_string(k);
      EXPECT_EQ(got["cmd"][0][0], std::string(1, want.commands[0].what)) << at;
      EXPECT_EQ(got["lines"].size(), want.lines.size()) << at;
      EXPECT_EQ(got["seen"], json(want.seen)) << at;
      EXPECT_EQ(got["trace"], want.trace) << at;
      EXPECT_EQ(got["collided"], want.collided ? 1 : 0) << at;
      EXPECT_EQ(got["phase"], t > 10 + k ? "flee" : "wander") << at;
      EXPECT_EQ(got["countdown"], want.phase.countdown) << at;
      EXPECT_NEAR(got["y"].get<double>(), 100.0 * k, 5e-4) << at;
    }
  // Parts of the first tick that say "as on the last tick" name nothing.
  std::string damaged = page;
  const std::size_t columns = damaged.find("\"columns\":\"") + 11;
  damaged[columns] = 'A';
  EXPECT_THROW(DecodeReplay(damaged), std::runtime_error);

  // One animat keeps a step a tick.
  Recording one(fx.world.players.size());
  one.Add(fx.At({{1, 2}, 0, 0, 32}));
  fx.world.animats.resize(1);
  EXPECT_EQ(json::parse(ExtractReplayJson(ReplayPage(fx.world, one)))["format"], "zelk-replay 2");
}

TEST(ReplayData, NamesAndTraceLinesCannotLeaveTheDataElement) {
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  fx.world.name = "arena </script><b>bold</b>";
  fx.world.players[0].name = "red</script><b>";
  fx.world.players[0].kind = "a & b > c";
  fx.world.items[0].name = "<!--<script>";
  Recording rec(fx.world.players.size());
  // Quotes, backslashes, control characters, other scripts' text, and a byte that is
  // not UTF-8 (a brain may print anything).
  std::string trace = std::string("say \"hi\" \\ back\ttab\x01 </SCRIPT> <!-- ") + "\xff" +
                      " done\n</script><script>alert(1)</script>\ngr\xc3\xbc\xc3\x9f dich\n";
  Frame f = fx.At({});
  f.animats[0].trace = trace;
  rec.Add(f);
  std::string page = ReplayPage(fx.world, rec);

  std::string data = ExtractReplayJson(page);
  ASSERT_FALSE(data.empty());
  // No "<" at all: neither "</script" nor "<!--" can reach the HTML parser.
  EXPECT_EQ(data.find('<'), std::string::npos) << data;
  // The element closes right where the data ends, and the page's own script follows.
  std::size_t end = page.find(data) + data.size();
  EXPECT_EQ(page.compare(end, 18, "</script>\n<script>"), 0) << page.substr(end, 40);

  // The page reads back exactly what was written; the stray byte shows as U+FFFD.
  json run = DecodeReplay(page);
  EXPECT_EQ(run["world"]["name"], fx.world.name);
  EXPECT_EQ(run["world"]["players"][0]["name"], fx.world.players[0].name);
  EXPECT_EQ(run["world"]["players"][0]["kind"], fx.world.players[0].kind);
  EXPECT_EQ(run["world"]["items"][0]["name"], fx.world.items[0].name);
  EXPECT_EQ(run["frames"][0]["trace"],
            "say \"hi\" \\ back\ttab\x01 </SCRIPT> <!-- \xef\xbf\xbd done\n"
            "</script><script>alert(1)</script>\ngr\xc3\xbc\xc3\x9f dich\n");
}

TEST(ReplayData, APageWithoutARunIsRefused) {
  for (const char* page :
       {"", "<html></html>", "<script id=\"replay-data\" type=\"application/json\">{}</script>"})
    EXPECT_THROW(DecodeReplay(page), std::runtime_error) << page;
  simtest::LoadShippedTaxonomy();
  Fixture fx;
  Recording rec(fx.world.players.size());
  rec.Add(fx.At({}));
  std::string page = ReplayPage(fx.world, rec);
  // Damaged data: a tick more than the columns hold, text that is no JSON, a tick whose
  // step is past the dictionary of steps.
  std::string more = page, cut = page, past = page;
  more.replace(more.find("\"ticks\":1"), 9, "\"ticks\":2");
  cut.erase(cut.find("\"world\":"), 30);
  const std::size_t columns = past.find("\"columns\":\"") + 11;
  ASSERT_EQ(past[columns], 'A'); // the first tick's step: 0
  past[columns] = 'Z';
  for (const std::string& damaged : {more, cut, past})
    EXPECT_THROW(DecodeReplay(damaged), std::runtime_error) << ExtractReplayJson(damaged);
}

// The QuorlBrain's ticks as the host sees them: commands, the number of lines drawn,
// and what was printed.
struct Tick {
  std::vector<Command> commands;
  std::size_t lines;
  std::string trace;
};
const Command kMove{'m', 0, 0, Vector3(1, 0, 0)}, kAct{'a', 0, 0, Vector3()};
Command Turn(float yaw) { return {'t', yaw, 0, Vector3()}; }

TEST(PhaseReader, ReadsWanderDetectionAndTheFortyFleeTicks) {
  const std::string found = "Player Found  p=1 .x=100.000000, .y=0.000000, .z=0.000000\n"
                            "     mxvAway1 p=1 .x=-0.000000, .y=0.000000, .z=80.000000\n";
  std::vector<Tick> ticks = {{{kMove, Turn(30)}, 5, ""}, {{}, 6, found}};
  for (int i = 0; i < 12; ++i) ticks.push_back({{Turn(-15)}, 6, ""});
  for (int i = 0; i < 28; ++i) ticks.push_back({{i % 2 ? kMove : kAct}, 6, ""});
  ticks.push_back({{kMove, Turn(30)}, 5, "LoopCounter = 24 p = 0\n"});
  // A player still in view on the first tick after the flee: a new detection.
  ticks.push_back({{}, 6, found});

  PhaseReader reader("QuorlBrain");
  std::vector<PhaseReading> read;
  for (const Tick& t : ticks) read.push_back(reader.Read(t.commands, t.lines, &t.trace));
  EXPECT_EQ(read[0].phase, Phase::Wander);
  EXPECT_EQ(read[1].phase, Phase::Detect);
  EXPECT_EQ(read[1].countdown, 40);
  for (int i = 2; i < 14; ++i) EXPECT_EQ(read[i].phase, Phase::FleeTurning) << i;
  for (int i = 14; i < 42; ++i) EXPECT_EQ(read[i].phase, Phase::FleeRunning) << i;
  EXPECT_EQ(read[2].countdown, 39);
  EXPECT_EQ(read[41].countdown, 0);
  EXPECT_EQ(read[42].phase, Phase::Wander);
  EXPECT_EQ(read[43].phase, Phase::Detect);

  // Printed detection lines during a flee do not start another one.
  PhaseReader again("QuorlBrain");
  again.Read({}, 6, &found);
  EXPECT_EQ(again.Read({Turn(15)}, 6, &found).phase, Phase::FleeTurning);
}

TEST(PhaseReader, WithoutTheTraceTheDrawingTellsAndOtherBrainsGetNoPhase) {
  PhaseReader blind("QuorlBrain");
  EXPECT_EQ(blind.Read({kMove, Turn(30)}, 5, nullptr).phase, Phase::Wander);
  EXPECT_EQ(blind.Read({}, 6, nullptr).phase, Phase::Detect);
  EXPECT_EQ(blind.Read({Turn(15)}, 6, nullptr).phase, Phase::FleeTurning);

  // With the trace caught, a tick without motion is no detection unless it says so.
  PhaseReader reading("QuorlBrain");
  const std::string nothing;
  EXPECT_EQ(reading.Read({}, 6, &nothing).phase, Phase::Wander);

  PhaseReader other("WallFollower");
  EXPECT_FALSE(other.Reads());
  const std::string found = "Player Found  p=1 .x=1.000000, .y=0.000000, .z=0.000000\n";
  EXPECT_EQ(other.Read({}, 6, &found).phase, Phase::None);
  EXPECT_EQ(other.Read({kMove}, 6, nullptr).countdown, 0);
}

} // namespace
