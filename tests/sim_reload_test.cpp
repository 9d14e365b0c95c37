// Hot reload in the live run: the watch that finds a new version of a file once it is
// complete, the handover that a worker taking over is given, and the whole program with
// a test brain's library replaced while it runs: by a version that turns the other way
// (it takes over with the saved node, the world going on), and by broken ones (no
// library, one that throws in Init, one that crashes on its first tick), which the run
// refuses or rolls back, the version before them going on.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "replay/replay.h"
#include "run/brain_reload.h"
#include "run/command_log.h"
#include "run/frame_stream.h"
#include "sim_support.h"
#include "support/live_program.h"
#include "support/temp_dir.h"
#include "system/file_watch.h"

using namespace zelk::sim;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::seconds kWait(30);

// Polls `done` a bounded time.
template <class F> bool Eventually(F done) {
  const auto until = Clock::now() + kWait;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class FileWatchTest : public ::testing::TestWithParam<FileWatch::Form> {};

// A new version counts once it has stayed the same for the settle time, once; in place
// or renamed over the old one, as linkers write, also when it is a copy that kept the
// size and the time of the version before.
TEST_P(FileWatchTest, ReportsACompleteNewVersionOnce) {
  TempDir dir;
  const std::string file = dir.Write("lib.so", "first");
  dir.Write("other", "x");
  const auto settle = std::chrono::milliseconds(150);
  FileWatch watch({file, (dir.path() / "Architecture.xml").string()}, settle, GetParam());
  EXPECT_FALSE(watch.Settled()) << "nothing changed yet";

  const std::string tmp = (dir.path() / "lib.so.tmp").string();
  enum { InPlace, Renamed, SameSizeAndTime };
  for (const auto how : {InPlace, Renamed, SameSizeAndTime}) {
    SCOPED_TRACE(how == InPlace ? "written in place" : how == Renamed ? "renamed over" : "alike");
    if (how == InPlace) {
      Put(file, "second!");
    } else if (how == Renamed) {
      Put(tmp, "third version, longer");
      fs::rename(tmp, file);
    } else {
      Put(tmp, "third version, LONGER");
      fs::last_write_time(tmp, fs::last_write_time(file));
      fs::rename(tmp, file);
    }
    const Clock::time_point written = Clock::now();
    ASSERT_TRUE(Eventually([&] { return watch.Settled(); }));
    EXPECT_GE(Clock::now() - written, settle) << "reported before it settled";
    std::this_thread::sleep_for(settle * 2);
    EXPECT_FALSE(watch.Settled()) << "the same version again";
  }
  // A change to another file of the folder is none of the watched files'.
  Put((dir.path() / "other").string(), "changed");
  std::this_thread::sleep_for(settle * 2);
  EXPECT_FALSE(watch.Settled());
  // A description file that appears is a new version too.
  dir.Write("Architecture.xml", "<a/>");
  EXPECT_TRUE(Eventually([&] { return watch.Settled(); }));
}

// A build renaming its new versions over the file is never refused while the watch looks
// at it (on Windows a rename over a file that someone holds open fails).
TEST_P(FileWatchTest, NeverKeepsABuildFromRenamingOverTheFile) {
  TempDir dir;
  const std::string file = dir.Write("lib.so", "first");
  const std::string tmp = (dir.path() / "lib.so.tmp").string();
  FileWatch watch({file}, std::chrono::milliseconds(1), GetParam());
  std::atomic<bool> built{false};
  std::atomic<int> looks{0};
  // Looking as often as it can, it still lets the build's thread run between two looks
  // (a memory checker runs one thread at a time and would give the spinning one its turns).
  std::thread looking([&] {
    while (!built) {
      watch.Settled();
      ++looks;
      std::this_thread::yield();
    }
  });
  int refused = 0;
  std::string why;
  for (int version = 0; version < 200; ++version) {
    Put(tmp, "version " + std::to_string(version));
    std::error_code error;
    fs::rename(tmp, file, error);
    if (error) {
      ++refused;
      why = error.message();
    }
  }
  built = true;
  looking.join();
  EXPECT_GT(looks, 0);
  EXPECT_EQ(refused, 0) << why;
}

INSTANTIATE_TEST_SUITE_P(Forms, FileWatchTest,
                         ::testing::Values(FileWatch::Form::System, FileWatch::Form::Polling),
                         [](const ::testing::TestParamInfo<FileWatch::Form>& info) {
                           return info.param == FileWatch::Form::System ? "System" : "Polling";
                         });

// A tick's commands as text that tells every bit of them apart.
std::string Described(const CommandLog::Tick& tick) {
  std::string text;
  for (const std::vector<Command>& animat : tick) {
    for (const Command& c : animat) {
      const float values[] = {c.yaw, c.pitch, c.direction.x, c.direction.y, c.direction.z};
      text += c.what;
      for (const float v : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        text += " " + std::to_string(bits);
      }
      text += ";";
    }
    text += "|";
  }
  return text + "\n";
}
template <std::size_t N> std::string Described(const CommandLog::Tick (&ticks)[N]) {
  std::string text;
  for (const CommandLog::Tick& tick : ticks) text += Described(tick);
  return text;
}
// Every tick of `log` so.
std::string Replayed(const CommandLog& log) {
  std::string text;
  log.ForEach([&text](const CommandLog::Tick& tick) { text += Described(tick); });
  return text;
}

// The log gives back every tick's commands as they were given, bit for bit (a negative
// zero, a NaN), the same from its bytes; an animat first heard of late, or left out of a
// tick, gave no command; a tick given again replaces it and those after it.
TEST(CommandLog, GivesBackEveryTickAsItWasGiven) {
  const Command move{'m', 0, 0, Vector3(1, 0, 0)}, left{'t', 30, 0, Vector3()},
      right{'t', -30, 0, Vector3()}, zero{'t', -0.0f, 0, Vector3()},
      odd{'m', 0, 0, Vector3(std::nanf(""), -1e-30f, 3)}, act{'a', 0, 0, Vector3()};
  const CommandLog::Tick ticks[] = {
      {{move, left}},            // one animat, then
      {{move, left}, {}, {act}}, // two more
      {{move, left}, {move, right}, {act}},
      {{move, zero}, {move, right}}, // the third says nothing
      {{move, zero}, {move, right}, {odd, odd}},
      {{move, zero}, {move, right}, {odd, odd}},
      {{}, {}, {}},
      {{move, left}, {move, left}, {move, left}},
  };
  const CommandLog::Tick expected[] = {
      {{move, left}, {}, {}},
      {{move, left}, {}, {act}},
      {{move, left}, {move, right}, {act}},
      {{move, zero}, {move, right}, {}},
      {{move, zero}, {move, right}, {odd, odd}},
      {{move, zero}, {move, right}, {odd, odd}},
      {{}, {}, {}},
      {{move, left}, {move, left}, {move, left}},
  };
  CommandLog log;
  for (long t = 0; t < 8; ++t) log.Add(t, ticks[t]);
  EXPECT_EQ(log.Ticks(), 8);
  EXPECT_EQ(log.Animats(), 3u);
  EXPECT_EQ(Replayed(log), Described(expected));
  EXPECT_NE(Described({{move, zero}}), Described({{move, {'t', 0, 0, Vector3()}}}));
  EXPECT_EQ(Replayed(CommandLog::FromBytes(log.ToBytes())), Described(expected));

  // Ticks 5 on again, otherwise; then the ticks before are those given first.
  CommandLog again = log;
  again.Add(5, {{act}, {act}, {act}});
  again.Add(6, {{act}, {act}, {act}});
  const CommandLog::Tick redone[] = {
      expected[0], expected[1],           expected[2],           expected[3],
      expected[4], {{act}, {act}, {act}}, {{act}, {act}, {act}},
  };
  EXPECT_EQ(Replayed(again), Described(redone));
  // A tick passed over gave no command.
  again.Add(9, {{move}});
  EXPECT_EQ(again.Ticks(), 10);
  EXPECT_EQ(Replayed(again), Described(redone) + Described({{}, {}, {}}) + Described({{}, {}, {}}) +
                                 Described({{move}, {}, {}}));

  const std::string bytes = log.ToBytes();
  for (const std::string& damaged :
       {std::string(), bytes.substr(0, bytes.size() - 1), bytes + "x", std::string(64, '\xff')})
    EXPECT_THROW(CommandLog::FromBytes(damaged), std::runtime_error);
}

// A long run of many animats that repeat themselves, as wandering brains do, costs the
// log a byte or two an animat a tick (a copy of each tick's commands costs about a
// hundred), in memory and in the handover's bytes; one whose every command is new costs
// its commands' bytes and little more.
TEST(CommandLog, ALongRunOfRepeatedCommandsStaysSmall) {
  constexpr long kTicks = 40000;
  constexpr std::size_t kAnimats = 8;
  CommandLog wander, restless;
  CommandLog::Tick tick(kAnimats), fresh(kAnimats);
  for (long t = 0; t < kTicks; ++t) {
    for (std::size_t a = 0; a < kAnimats; ++a) {
      // Twelve turns one way, twelve the other, each animat in its own phase.
      const float yaw = (t + static_cast<long>(a) * 5) % 24 < 12 ? 30.0f : -30.0f;
      tick[a] = {{'m', 0, 0, Vector3(1, 0, 0)}, {'t', yaw, 0, Vector3()}};
      fresh[a] = {{'m', 0, 0, Vector3(1, 0, 0)}, {'t', static_cast<float>(t), 0, Vector3()}};
    }
    wander.Add(t, tick);
    if (t < kTicks / 10) restless.Add(t, fresh);
  }
  const double animatTicks = static_cast<double>(kTicks) * kAnimats;
  EXPECT_LT(static_cast<double>(wander.Held()) / animatTicks, 2.0) << wander.Held();
  EXPECT_LT(static_cast<double>(wander.ToBytes().size()) / animatTicks, 1.0);
  // Each tick of the restless run: eight lists of two commands of 21 bytes.
  const double restlessTicks = animatTicks / 10;
  EXPECT_LT(static_cast<double>(restless.Held()) / restlessTicks, 2 * 21 + 24) << restless.Held();

  // The long run comes back whole.
  long ticks = 0;
  bool same = true;
  wander.ForEach([&](const CommandLog::Tick& got) {
    for (std::size_t a = 0; a < kAnimats; ++a) {
      const float yaw = (ticks + static_cast<long>(a) * 5) % 24 < 12 ? 30.0f : -30.0f;
      same = same && got[a].size() == 2 && got[a][1].yaw == yaw && got[a][0].what == 'm';
    }
    ++ticks;
  });
  EXPECT_EQ(ticks, kTicks);
  EXPECT_TRUE(same);
}

// What a worker that takes over is handed comes back as it was given, a saved tree of
// any depth included, and bytes that are no handover are refused with a reason.
TEST(Handover, RoundTripsAndRefusesDamage) {
  Handover h;
  h.folder = "/tmp/zelk-live-x";
  h.brains = {{"/build/a.so", "/tmp/zelk-live-x/a-1.so"},
              {"/build/b.so", "/tmp/zelk-live-x/b-2.so"}};
  h.saved.resize(2); // the first animat's brain takes over; the second starts afresh
  h.saved[0].children.emplace_back("ticks", "41");
  DataNode* deep = &h.saved[0];
  for (int i = 0; i < 100000; ++i) { // deeper than any recursion could go
    deep->children.emplace_back();
    deep = &deep->children.back();
  }
  deep->values = {"bottom", "here"};
  h.tick = 2;
  const Command move{'m', 0, 0, Vector3(1, 0, 0)}, turn{'t', 10, 0, Vector3()},
      act{'a', 0, 0, Vector3()};
  const CommandLog::Tick ticks[] = {{{move, turn}, {}}, {{act}, {turn}}};
  for (long t = 0; t < 2; ++t) h.commands.Add(t, ticks[t]);

  const std::string bytes = PutHandover(h);
  const Handover back = GetHandover(bytes);
  EXPECT_EQ(back.folder, h.folder);
  ASSERT_EQ(back.brains.size(), 2u);
  EXPECT_EQ(back.brains[1].watched, "/build/b.so");
  EXPECT_EQ(back.brains[1].copy, "/tmp/zelk-live-x/b-2.so");
  EXPECT_EQ(back.tick, 2);
  ASSERT_EQ(back.saved.size(), 2u);
  EXPECT_EQ(back.saved[0].Lookup("ticks"), "41");
  EXPECT_TRUE(back.saved[1].values.empty() && back.saved[1].children.empty());
  const DataNode* found = &back.saved[0];
  int depth = 0;
  while (!found->children.empty()) {
    found = &found->children.back();
    ++depth;
  }
  EXPECT_EQ(depth, 100000);
  EXPECT_EQ(found->values, deep->values);
  EXPECT_EQ(Replayed(back.commands), Replayed(h.commands));
  EXPECT_EQ(Replayed(back.commands), Described(ticks));

  for (const std::string& damaged :
       {std::string("not a handover"), bytes.substr(0, bytes.size() - 3), bytes + "x"})
    EXPECT_THROW(GetHandover(damaged), StreamError);
}

// `text` as a regular expression that matches it alone.
std::string Literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

// A live run of the test brain whose library is `dir`/libreload (with the system's
// extension), its trace in `dir`/out.txt; the run is long and paced at the page's
// default rate.
class LiveReloadTest : public ::testing::Test {
protected:
  LiveReloadTest()
      : library((dir.path() / ("libreload" + fs::path(ZELK_RELOAD_BRAIN_LEFT).extension().string()))
                    .string()),
        out((dir.path() / "out.txt").string()),
        replay((dir.path() / "replay.html").string()) {
    Place(ZELK_RELOAD_BRAIN_LEFT);
  }
  // zelk-sim --live with the left version, and `more` options.
  void Start(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--brain", library,    "--module", "Reloadable", "--ticks",
                                  "100000",  "--replay", replay,     "--data",     ZELK_SIM_DATA};
    args.insert(args.end(), more.begin(), more.end());
    program = std::make_unique<simtest::LiveProgram>(dir.path().string(), args, out);
  }

  // The library file written anew, as a build does.
  void Place(const std::string& built) { simtest::PutInPlace(built, library); }
  bool Printed(const std::string& text) const {
    return simtest::ReadText(out).find(text) != std::string::npos;
  }
  // The last tick that `version` printed, or -1.
  long LastTick(const std::string& version) const {
    const std::string text = simtest::ReadText(out);
    const std::string mark = "reload brain " + version + ": tick ";
    const std::size_t at = text.rfind(mark);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + mark.size()));
  }
  // The run so far, once the program has been interrupted and has written its replay.
  nlohmann::json Stopped() {
    program->Stop();
    return DecodeReplay(simtest::ReadFile(replay));
  }

  // Every tick's heading is the last one's turned by the last tick's command: the world
  // went on without a jump, whoever drove it.  The turns of ticks from `from` are `yaw`.
  static void ExpectSteadyTurns(const nlohmann::json& frames, long from, long to, double yaw) {
    for (long t = std::max(1L, from); t < to; ++t) {
      const auto& cmd = frames[t - 1]["cmd"];
      ASSERT_EQ(cmd.size(), 2u) << "tick " << t - 1;
      double turned = frames[t]["h"].get<double>() - frames[t - 1]["h"].get<double>();
      turned = std::remainder(turned, 360.0);
      EXPECT_NEAR(turned, -cmd[1][1].get<double>(), 1e-3) << "tick " << t;
      if (t - 1 >= from) {
        EXPECT_EQ(cmd[1][1].get<double>(), yaw) << "tick " << t - 1;
      }
    }
  }

  TempDir dir;
  std::string library, out, replay;
  std::unique_ptr<simtest::LiveProgram> program;
};

// A version that turns the other way takes over at a tick boundary: the saved count
// reaches its Load, the world goes on from its tick, and the timeline marks the reload
// with the new file's build id.
TEST_F(LiveReloadTest, ANewVersionTakesOverWhereTheOldOneStood) {
  Start();
  ASSERT_FALSE(program->Url().empty()) << program->Said();
  ASSERT_TRUE(Eventually([&] { return LastTick("left") >= 10; })) << program->Said();
  Place(ZELK_RELOAD_BRAIN_RIGHT);
  std::smatch m;
  std::string said; // what `m` points into
  const std::regex reloaded("reloaded " + Literally(library) +
                            " at tick ([0-9]+) \\(build ([0-9a-f]{12})\\)");
  ASSERT_TRUE(Eventually([&] {
    said = program->Said();
    return std::regex_search(said, m, reloaded);
  })) << program->Said();
  const long tick = std::stol(m[1]);
  ASSERT_TRUE(Eventually([&] { return LastTick("right") >= tick + 5; })) << program->Said();
  EXPECT_TRUE(Printed("reload brain right: took over at its tick " + std::to_string(tick)))
      << "the count the old version saved reached the new one's Load";

  const nlohmann::json run = Stopped();
  const auto& frames = run["frames"];
  // The trace of tick + 5 is out as that tick ends, before its frame reaches the parent,
  // which may be interrupted in between: the frames up to tick + 4 are there.
  ASSERT_GE(frames.size(), static_cast<std::size_t>(tick + 5));
  ExpectSteadyTurns(frames, 0, tick, 10);
  ExpectSteadyTurns(frames, tick, static_cast<long>(frames.size()), -10);
  EXPECT_EQ(frames[tick]["trace"], "reload brain right: took over at its tick " +
                                       std::to_string(tick) + "\nreload brain right: tick " +
                                       std::to_string(tick) + "\n");
  ASSERT_TRUE(run["reloads"].is_array());
  ASSERT_EQ(run["reloads"].size(), 1u);
  EXPECT_EQ(run["reloads"][0]["tick"], tick);
  EXPECT_EQ(run["reloads"][0]["build"].get<std::string>().substr(0, 12), m[2].str());
  EXPECT_EQ(run["reloads"][0]["text"], "");
}

// In a world of several animats, every animat whose brain runs the rebuilt library is
// swapped, each taking over from what its own old brain saved.
TEST_F(LiveReloadTest, EveryAnimatOfTheRebuiltLibraryIsSwapped) {
  const std::string world = dir.Write("two.xml", R"(<world name="two" ticks="100000">
  <arena width="1600" depth="1200" wall="16"/>
  <animat name="a" x="400" y="600"/>
  <animat name="b" x="1200" y="600" heading="180"/>
</world>)");
  Start({"--world", world});
  ASSERT_FALSE(program->Url().empty()) << program->Said();
  ASSERT_TRUE(Eventually([&] { return Printed("b: reload brain left: tick 10\n"); }))
      << program->Said();
  Place(ZELK_RELOAD_BRAIN_RIGHT);
  ASSERT_TRUE(Eventually([&] {
    return Printed("a: reload brain right: took over") &&
           Printed("b: reload brain right: took over");
  })) << program->Said();
  const std::string said = program->Said();
  EXPECT_EQ(said.find("reloaded "), said.rfind("reloaded ")) << "one swap for both: " << said;
  const std::string text = simtest::ReadText(out);
  for (const char* animat : {"a", "b"}) {
    const std::string took = std::string(animat) + ": reload brain right: took over at its tick ";
    const std::size_t at = text.find(took);
    ASSERT_NE(at, std::string::npos) << animat;
    const long tick = std::stol(text.substr(at + took.size()));
    EXPECT_NE(text.find(std::string(animat) + ": reload brain left: tick " +
                        std::to_string(tick - 1) + "\n"),
              std::string::npos)
        << animat << " goes on from its own count";
  }
}

struct Broken {
  const char* name;
  std::string library; // what replaces the brain's file; empty: a text file
  const char* said;    // the one line's telling part
};
void PrintTo(const Broken& broken, std::ostream* os) { *os << broken.name; }

class BrokenVersionTest : public LiveReloadTest, public ::testing::WithParamInterface<Broken> {};

// A broken version leaves the one before it running from the state it had: the one line
// says why, the old version's count goes on, and so does the world.
TEST_P(BrokenVersionTest, RollsBackToTheVersionBefore) {
  const Broken& broken = GetParam();
  Start();
  ASSERT_FALSE(program->Url().empty()) << program->Said();
  ASSERT_TRUE(Eventually([&] { return LastTick("left") >= 10; })) << program->Said();
  if (broken.library.empty()) {
    const std::string text = dir.Write("text", "this is no library\n");
    simtest::PutInPlace(text, library);
  } else {
    Place(broken.library);
  }
  ASSERT_TRUE(Eventually([&] { return program->Said().find(broken.said) != std::string::npos; }))
      << program->Said();
  const long after = LastTick("left");
  ASSERT_TRUE(Eventually([&] { return LastTick("left") >= after + 5; })) << program->Said();

  const std::string said = program->Said();
  const std::size_t line = said.find(broken.said);
  const std::string whole =
      said.substr(said.rfind('\n', line) + 1, said.find('\n', line) - said.rfind('\n', line) - 1);
  EXPECT_NE(whole.find(library), std::string::npos) << whole;
  const nlohmann::json run = Stopped();
  const auto& frames = run["frames"];
  ExpectSteadyTurns(frames, 0, static_cast<long>(frames.size()), 10);
  // The left version's own count goes on tick by tick, however often it was loaded.
  for (std::size_t t = 0; t < frames.size(); ++t)
    EXPECT_NE(frames[t]["trace"].get<std::string>().find("reload brain left: tick " +
                                                         std::to_string(t) + "\n"),
              std::string::npos)
        << "tick " << t << ": " << frames[t]["trace"];
  ASSERT_TRUE(run["reloads"].is_array());
  const auto& last = run["reloads"].back();
  EXPECT_NE(last["text"].get<std::string>().find(broken.said), std::string::npos) << last;
  EXPECT_EQ(run["end"]["how"], "interrupted") << "the run went on until it was stopped";
}

#ifdef _WIN32
const char* const kCrash = "access violation in Execute()";
#else
const char* const kCrash = "segmentation fault in Execute()";
#endif

INSTANTIATE_TEST_SUITE_P(
    Versions, BrokenVersionTest,
    ::testing::Values(Broken{"NoLibrary", "", "does not load"},
                      Broken{"InitThrows", ZELK_RELOAD_BRAIN_INIT_THROWS, "this version refuses"},
                      Broken{"CrashesOnItsFirstTick", ZELK_RELOAD_BRAIN_CRASHES, kCrash}),
    [](const ::testing::TestParamInfo<Broken>& info) { return info.param.name; });

// After a long run (at a hundred times the page's pace), a version that crashes rolls
// back to a world rebuilt from the run's log of commands exactly: every tick of the live
// run, those after the rollback too, is the tick of a plain run of the same brain.
TEST_F(LiveReloadTest, TheRollbackAfterALongRunRebuildsTheWorldExactly) {
  constexpr long kLong = 3000;
  Start();
  const std::string url = program->Url();
  ASSERT_FALSE(url.empty()) << program->Said();
  {
    simtest::LiveTab tab(url);
    tab.Say(R"({"kind":"speed","rate":3000})");
    ASSERT_TRUE(Eventually([&] { return LastTick("left") >= kLong; })) << program->Said();
    Place(ZELK_RELOAD_BRAIN_CRASHES);
    ASSERT_TRUE(Eventually([&] {
      return program->Said().find("rolled back") != std::string::npos;
    })) << program->Said();
    // The frames that reached the parent, which may be behind the worker's trace lines.
    const auto after = static_cast<std::size_t>(LastTick("left"));
    ASSERT_TRUE(Eventually([&] { return tab.Replay().at("frames").size() >= after + 20; }))
        << program->Said();
  }
  const nlohmann::json live = Stopped();
  const auto& frames = live["frames"];
  ASSERT_TRUE(live["reloads"].is_array());
  const auto& rollback = live["reloads"].back();
  EXPECT_NE(rollback["text"].get<std::string>().find(kCrash), std::string::npos) << rollback;
  EXPECT_GE(rollback["tick"].get<long>(), kLong);
  ASSERT_GT(frames.size(), rollback["tick"].get<std::size_t>() + 10);

  const simtest::Outcome plain = simtest::RunSim(
      dir.path().string(), std::string("--quiet --brain ") + ZELK_RELOAD_BRAIN_LEFT +
                               " --module Reloadable --data " + ZELK_SIM_DATA + " --ticks " +
                               std::to_string(frames.size()) + " --replay plain.html");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto same = DecodeReplay(simtest::ReadFile((dir.path() / "plain.html").string()))["frames"];
  ASSERT_EQ(same.size(), frames.size());
  for (std::size_t t = 0; t < frames.size(); ++t)
    for (const char* member : {"x", "y", "h", "cmd"})
      if (frames[t][member] != same[t][member]) {
        ADD_FAILURE() << "tick " << t << " (the rollback at " << rollback["tick"] << "): " << member
                      << " " << frames[t][member] << " against " << same[t][member];
        return;
      }
}

} // namespace
