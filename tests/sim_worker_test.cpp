// The supervised run: the frame stream between the worker and its parent, and zelk-sim
// with brains that fail in every way a brain can, through the worker.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "options.h"
#include "replay/replay.h"
#include "run/frame_stream.h"
#include "run/worker.h"
#include "run/worker_ring.h"
#include "sim_support.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

using namespace zelk::sim;
using nlohmann::json;

namespace {

// ---- The frame stream

// Equal by their bytes, so that -0.0 and a NaN's payload count.
template <class T> bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SameLines(const std::vector<DrawnLine>& a, const std::vector<DrawnLine>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(DrawnLine)) == 0);
}

// A frame with every member set, to values that a careless copy would change, and two
// animats, the second with lists of other lengths.
Frame FullFrame() {
  Frame f;
  f.tick = 1234567;
  f.players = {PlayerPose{Point3{1, 2, 3}, 90}, PlayerPose{Point3{-4, 5.5, 0}, -179.5}};
  AnimatFrame a;
  a.pose.position = Vec2(-0.0, 1e300);
  a.pose.z = std::numeric_limits<double>::denorm_min();
  a.pose.heading = std::nan("7");
  a.pose.linear = -3.25f;
  a.commands.resize(3);
  a.commands[0].what = 'm';
  a.commands[0].direction = Vector3(1.5f, -0.0f, 2);
  a.commands[1].what = 't';
  a.commands[1].yaw = 30.25f;
  a.commands[1].pitch = -1;
  a.commands[2].what = 'a';
  a.lines = {DrawnLine{Vector3(0, 0, 0), Vector3(80, 1, 2), 0},
             DrawnLine{Vector3(-1, -2, -3), Vector3(4, 5, 6), -7}};
  a.points = {DrawnLine{Vector3(40, 40, 0), Vector3(40, 40, 0), 2}};
  a.seen = {0, 3, 4000000000u};
  a.trace = std::string("two lines\nwith a \0 in them\n", 27);
  a.collided = true;
  a.phase = PhaseReading{Phase::FleeRunning, 17};
  a.travelled = 98765.4321;
  a.collisions = 42;
  a.brainMicroseconds = 7.25;
  a.notes.styles = {DebugStyle{-3, "aim", "#00ff00"}, DebugStyle{2, std::string("n\0l", 3), ""}};
  a.notes.names = {"speed", ""};
  a.notes.values = {std::nan(""), -0.0, 1e-300};
  AnimatFrame b;
  b.pose.position = Vec2(5, 6);
  b.commands.resize(1);
  b.commands[0].what = 's';
  b.seen = {2};
  b.trace = "its own\n";
  b.phase = PhaseReading{Phase::Wander, 0};
  b.travelled = 1;
  b.brainMicroseconds = kUntimed;
  f.animats = {a, b};
  f.microseconds = 12.5;
  return f;
}

void ExpectSameAnimat(const AnimatFrame& a, const AnimatFrame& b) {
  EXPECT_TRUE(SameBytes(a.pose.position.x, b.pose.position.x));
  EXPECT_TRUE(SameBytes(a.pose.position.y, b.pose.position.y));
  EXPECT_TRUE(SameBytes(a.pose.z, b.pose.z));
  EXPECT_TRUE(SameBytes(a.pose.heading, b.pose.heading));
  EXPECT_TRUE(SameBytes(a.pose.linear, b.pose.linear));
  ASSERT_EQ(a.commands.size(), b.commands.size());
  for (std::size_t i = 0; i < a.commands.size(); ++i) {
    EXPECT_EQ(a.commands[i].what, b.commands[i].what);
    EXPECT_TRUE(SameBytes(a.commands[i].yaw, b.commands[i].yaw));
    EXPECT_TRUE(SameBytes(a.commands[i].pitch, b.commands[i].pitch));
    EXPECT_TRUE(SameBytes(a.commands[i].direction, b.commands[i].direction));
  }
  EXPECT_TRUE(SameLines(a.lines, b.lines));
  EXPECT_TRUE(SameLines(a.points, b.points));
  EXPECT_EQ(a.seen, b.seen);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.collided, b.collided);
  EXPECT_EQ(a.phase.phase, b.phase.phase);
  EXPECT_EQ(a.phase.countdown, b.phase.countdown);
  EXPECT_TRUE(SameBytes(a.travelled, b.travelled));
  EXPECT_EQ(a.collisions, b.collisions);
  EXPECT_TRUE(SameBytes(a.brainMicroseconds, b.brainMicroseconds));
  ASSERT_EQ(a.notes.styles.size(), b.notes.styles.size());
  for (std::size_t i = 0; i < a.notes.styles.size(); ++i) {
    EXPECT_EQ(a.notes.styles[i].code, b.notes.styles[i].code);
    EXPECT_EQ(a.notes.styles[i].name, b.notes.styles[i].name);
    EXPECT_EQ(a.notes.styles[i].colour, b.notes.styles[i].colour);
  }
  EXPECT_EQ(a.notes.names, b.notes.names);
  ASSERT_EQ(a.notes.values.size(), b.notes.values.size());
  for (std::size_t i = 0; i < a.notes.values.size(); ++i)
    EXPECT_TRUE(SameBytes(a.notes.values[i], b.notes.values[i]));
}

void ExpectSameFrame(const Frame& a, const Frame& b) {
  EXPECT_EQ(a.tick, b.tick);
  ASSERT_EQ(a.players.size(), b.players.size());
  for (std::size_t i = 0; i < a.players.size(); ++i) {
    EXPECT_TRUE(SameBytes(a.players[i].position.x, b.players[i].position.x));
    EXPECT_TRUE(SameBytes(a.players[i].position.y, b.players[i].position.y));
    EXPECT_TRUE(SameBytes(a.players[i].position.z, b.players[i].position.z));
    EXPECT_TRUE(SameBytes(a.players[i].heading, b.players[i].heading));
  }
  ASSERT_EQ(a.animats.size(), b.animats.size());
  for (std::size_t k = 0; k < a.animats.size(); ++k) ExpectSameAnimat(a.animats[k], b.animats[k]);
  EXPECT_TRUE(SameBytes(a.microseconds, b.microseconds));
}

// Every kind of message, read back whole however the bytes are cut into pieces and
// however they are handed over.
TEST(FrameStream, EveryMessageComesBackAsItWasSentInPiecesOfAnySize) {
  RunStart start{
      {{"first", "Faulty", "the faulty one", true}, {"second", "Other", "other", false}}};
  RunEnd end{Ending::TimedOut, 50, "Execute()", "no answer within 5 s",
             "the brain timed out at tick 50: no answer within 5 s in Execute()"};
  std::string bytes;
  PutStage(bytes, Stage::Init, -1);
  PutStart(bytes, start);
  PutStage(bytes, Stage::Execute, 99);
  PutFrame(bytes, FullFrame());
  PutFrame(bytes, Frame()); // empty lists and texts
  PutEnd(bytes, end);
  bytes += FatalMessage("stack overflow");
  PutLast(bytes, "Broken pipe");

  for (std::size_t piece : {std::size_t(1), std::size_t(7), bytes.size()}) {
    SCOPED_TRACE(piece);
    StreamReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // Every other piece handed over as a string of its own, which the reader may keep.
      std::string own = bytes.substr(at, piece);
      if (at / piece % 2 == 0) {
        reader.Feed(own);
        EXPECT_TRUE(own.empty());
      } else {
        reader.Feed(own.data(), own.size());
      }
      Message m;
      while (reader.Next(m)) got.push_back(m);
    }
    EXPECT_FALSE(reader.Partial());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0].kind, MessageKind::Stage);
    EXPECT_EQ(got[0].stage, Stage::Init);
    EXPECT_EQ(got[0].tick, -1);
    EXPECT_EQ(got[1].kind, MessageKind::Start);
    ASSERT_EQ(got[1].start.animats.size(), 2u);
    EXPECT_EQ(got[1].start.animats[0].name, "first");
    EXPECT_EQ(got[1].start.animats[0].module, "Faulty");
    EXPECT_EQ(got[1].start.animats[0].label, "the faulty one");
    EXPECT_TRUE(got[1].start.animats[0].phased);
    EXPECT_EQ(got[1].start.animats[1].name, "second");
    EXPECT_EQ(got[1].start.animats[1].module, "Other");
    EXPECT_FALSE(got[1].start.animats[1].phased);
    EXPECT_EQ(got[2].stage, Stage::Execute);
    EXPECT_EQ(got[2].tick, 99);
    ASSERT_EQ(got[3].kind, MessageKind::Frame);
    ExpectSameFrame(got[3].frame, FullFrame());
    ASSERT_EQ(got[4].kind, MessageKind::Frame);
    ExpectSameFrame(got[4].frame, Frame());
    ASSERT_EQ(got[5].kind, MessageKind::End);
    EXPECT_EQ(got[5].end.how, Ending::TimedOut);
    EXPECT_EQ(got[5].end.tick, 50);
    EXPECT_EQ(got[5].end.operation, "Execute()");
    EXPECT_EQ(got[5].end.cause, end.cause);
    EXPECT_EQ(got[5].end.message, end.message);
    EXPECT_EQ(got[6].kind, MessageKind::Fatal);
    EXPECT_EQ(got[6].fatal, "stack overflow");
    EXPECT_EQ(got[7].kind, MessageKind::Last);
    EXPECT_EQ(got[7].outputLost, "Broken pipe");
  }
}

// Bytes that are no message are refused with what is wrong, never read past their end
// or taken as a huge list; a message cut short is only not there yet.
TEST(FrameStream, DamagedBytesAreRefusedAndAMessageCutShortWaits) {
  std::string frame;
  PutFrame(frame, FullFrame());
  std::string stage;
  PutStage(stage, Stage::Execute, 3);
  const auto withByte = [](std::string bytes, std::size_t at, char value) {
    bytes.replace(at, 1, 1, value);
    return bytes;
  };
  const auto withLength = [](std::string bytes, uint32_t length) {
    std::memcpy(&bytes[1], &length, sizeof length);
    return bytes;
  };
  // A frame's players count, its first payload field after the tick.
  const std::size_t players = 5 + 8;
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"unknown kind", withByte(stage, 0, 99), "unknown message kind 99"},
      {"length beyond any", withLength(stage, 0x7fffffff), "larger than any"},
      {"unknown stage", withByte(stage, 5, 9), "unknown stage 9"},
      {"payload too short", withLength(stage, 4) + std::string(4, '\0'), "middle of a value"},
      {"payload too long", withLength(stage + "xy", 9 + 2), "longer than what it holds"},
      {"a count past the end", withByte(withByte(frame, players + 3, 0x7f), players + 2, 1),
       "runs past the end"},
      // The last animat's phase, before its countdown, travelled, collisions and brain's time
      // and the tick's time.
      {"unknown phase", withByte(frame, frame.size() - 4 - 4 * 8 - 1, 7), "unknown phase 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamReader reader;
    reader.Feed(c.bytes.data(), c.bytes.size());
    Message m;
    try {
      reader.Next(m);
      ADD_FAILURE() << "taken";
    } catch (const StreamError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  StreamReader reader;
  reader.Feed(frame.data(), frame.size() - 1);
  Message m;
  EXPECT_FALSE(reader.Next(m));
  EXPECT_TRUE(reader.Partial());
  reader.Feed(&frame.back(), 1);
  ASSERT_TRUE(reader.Next(m));
  ExpectSameFrame(m.frame, FullFrame());
}

// ---- The shared ring

// The ring gives the reader every byte in the order written, through wraps, messages
// larger than the ring and a writer that waits for room, whether a message is copied in
// or made in place (every other one here, so that both meet the ring's end); and
// whatever was committed before the writer stopped is there for a reader that comes
// afterwards.
TEST(WorkerRing, EveryCommittedByteComesOverInOrderWhateverTheRoom) {
  std::vector<uint64_t> memory(Ring::kLeast / sizeof(uint64_t)); // a ring of 128 bytes
  Ring writer(memory.data(), Ring::kLeast, true);
  Ring reader(memory.data(), Ring::kLeast, false);
  std::string sent;
  for (std::size_t size : {1, 5, 127, 128, 129, 300, 64, 64, 64, 3, 1000, 7, 60})
    for (std::size_t i = 0; i < size; ++i) sent += static_cast<char>('a' + (sent.size() * 7) % 26);
  std::thread worker([&] {
    const auto yield = [](void*) {
      std::this_thread::yield();
      return true;
    };
    const auto copy = [](const void* from, char* into) {
      const auto& [bytes, size] = *static_cast<const std::pair<const char*, std::size_t>*>(from);
      std::memcpy(into, bytes, size);
    };
    std::size_t at = 0, count = 0;
    for (std::size_t size : {1, 5, 127, 128, 129, 300, 64, 64, 64, 3, 1000, 7, 60}) {
      const std::pair<const char*, std::size_t> piece{sent.data() + at, size};
      if (count++ % 2 == 0)
        EXPECT_TRUE(writer.Put(piece.first, size, yield, nullptr));
      else
        EXPECT_TRUE(writer.Make(size, copy, &piece, yield, nullptr));
      at += size;
    }
  });
  std::string got;
  while (got.size() < sent.size())
    if (!reader.Take(got)) std::this_thread::yield();
  worker.join();
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(reader.Take(got)) << "nothing is taken twice";

  // A reader gone: the writer gives up on a message that finds no room, and what was
  // committed before it stays whole for whoever reads the memory next.
  const auto gone = [](void*) { return false; };
  EXPECT_TRUE(writer.Put("first|", 6, gone, nullptr));
  EXPECT_TRUE(writer.Put(std::string(100, 'x').data(), 100, gone, nullptr));
  EXPECT_FALSE(writer.Put(std::string(50, 'y').data(), 50, gone, nullptr));
  std::string after;
  EXPECT_TRUE(Ring(memory.data(), Ring::kLeast, false).Take(after));
  EXPECT_EQ(after, "first|" + std::string(100, 'x'));
}

#ifndef _WIN32
// The worker's stream goes through the memory its parent shares, and through the pipe
// when the worker option names no memory it can map: the same messages either way.
TEST(WorkerRing, TheStreamGoesThroughSharedMemoryOrElseThePipe) {
  SharedRing shared;
  ASSERT_TRUE(shared.Get()) << "this system makes shared memory";
  const struct {
    const char* what;
    std::string memory; // after the pipe's number; empty: none
    bool goesShared;
  } cases[] = {
      {"shared memory", "copy", true},
      {"no memory named", "", false},
      {"a name that is no number", "x", false},
      {"a descriptor that is no memory", "pipe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    std::string value = std::to_string(ends[1]);
    if (c.memory == "copy") value += "," + std::to_string(dup(std::stoi(shared.Name())));
    if (c.memory == "pipe") value += "," + std::to_string(ends[0]);
    if (c.memory == "x") value += ",x";
    std::string bytes;
    {
      ParentPipe to(value);
      EXPECT_EQ(to.Shared(), c.goesShared);
      WorkerStream stream(to);
      EXPECT_TRUE(stream.Enter(Stage::Execute, 0));
      stream.Add(FullFrame());
      stream.Finish(RunEnd());
      shared.Get()->Take(bytes);
      char buffer[65536];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    close(ends[1]);
    StreamReader reader;
    reader.Feed(bytes.data(), bytes.size());
    std::vector<Message> got;
    for (Message m; reader.Next(m);) got.push_back(m);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, MessageKind::Stage);
    EXPECT_EQ(got[0].tick, 0);
    EXPECT_EQ(got[1].kind, MessageKind::Frame);
    ExpectSameFrame(got[1].frame, FullFrame());
    EXPECT_EQ(got[2].kind, MessageKind::End);
    EXPECT_FALSE(reader.Partial());
  }
}
#endif

// ---- The options

TEST(WorkerOptions, TheTimeoutIsSecondsFromNoneToADay) {
  const std::pair<std::vector<std::string>, double> good[] = {{{}, 5},
                                                              {{"--tick-timeout", "0.5"}, 0.5},
                                                              {{"--tick-timeout=0"}, 0},
                                                              {{"--tick-timeout", "86400"}, 86400}};
  for (const auto& [args, seconds] : good) EXPECT_EQ(ParseOptions(args).tickTimeout, seconds);
  EXPECT_TRUE(ParseOptions({"--in-process"}).inProcess);
  const std::vector<std::string> bad[] = {{"--tick-timeout", "-1"},    {"--tick-timeout", "1e3"},
                                          {"--tick-timeout", "86401"}, {"--tick-timeout", "."},
                                          {"--tick-timeout", "1.2.3"}, {"--tick-timeout"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    try {
      ParseOptions(args);
      ADD_FAILURE() << "taken";
    } catch (const OptionError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("--tick-timeout wants a number of seconds", 0), 0u)
          << e.what();
    }
  }
  EXPECT_THROW(ParseOptions({"--in-process=yes"}), OptionError);
}

// ---- zelk-sim through the worker

// (The build's paths hold no spaces, so they need no quotes in either system's command line.)
const std::string kFaulty =
    std::string("--brain ") + ZELK_FAULTY_BRAIN_LIBRARY + " --module Faulty --quiet ";

// The faulty brain, asked to fail as `fault` says (see faulty_brain.cpp).
std::string Faulty(const std::string& fault) { return kFaulty + "--brain-dir f/" + fault + " "; }

class Worker : public testing::Test {
protected:
  TempDir dir;
};

#ifdef _WIN32
const char* const kNull = "access violation";
const char* const kDivide = "integer division by zero";
#else
const char* const kNull = "segmentation fault";
const char* const kDivide = "arithmetic trap";
#endif

// Every way a brain can fail: the status, the one line, and the replay of every tick
// before the failure with the failure marked at its end.
TEST_F(Worker, EveryFailureOfTheBrainIsOneLineAStatusAndAMarkedReplay) {
  const std::string library = std::filesystem::absolute(ZELK_FAULTY_BRAIN_LIBRARY).string();
  const std::string failed = "Faulty from " + library + ": ";
  const struct {
    const char* fault;
    int status;
    std::string text; // the replay's end, and the line
    long frames;      // in the replay; 0: none written
    const char* how;
    long tick; // of the end; -1: none
    const char* operation;
  } cases[] = {
      {"execute.null.3", 3, std::string("the brain crashed at tick 3: ") + kNull + " in Execute()",
       3, "crashed", 3, "Execute()"},
      {"execute.abort.3", 3, "the brain crashed at tick 3: abort in Execute()", 3, "crashed", 3,
       "Execute()"},
      {"execute.divide.3", 3,
       std::string("the brain crashed at tick 3: ") + kDivide + " in Execute()", 3, "crashed", 3,
       "Execute()"},
      {"execute.stack.3", 3, "the brain crashed at tick 3: stack overflow in Execute()", 3,
       "crashed", 3, "Execute()"},
      {"execute.loop.3", 4, "the brain timed out at tick 3: no answer within 1 s in Execute()", 3,
       "timed out", 3, "Execute()"},
      {"init.loop", 4, "the brain timed out: no answer within 1 s in Init(data, parent)", 0,
       nullptr, -1, nullptr},
      {"done.loop", 4, "the brain timed out: no answer within 1 s in Done(data)", 6, "timed out",
       -1, "Done(data)"},
      {"init.null", 3, std::string("the brain crashed: ") + kNull + " in Init(data, parent)", 0,
       nullptr, -1, nullptr},
      {"execute.exit.3", 5,
       "the brain ended the process itself with status 0 at tick 3 in Execute()", 3, "exited", 3,
       "Execute()"},
      {"execute.quit.3", 5,
       "the brain ended the process itself with status 7 at tick 3 in Execute()", 3, "exited", 3,
       "Execute()"},
      {"execute.zelk.3", 1, failed + "Execute() failed: faulty(12): asked to fail", 3, "failed", 3,
       "Execute()"},
      {"execute.standard.3", 1, failed + "Execute() failed: asked to fail", 3, "failed", 3,
       "Execute()"},
      {"execute.other.3", 1, failed + "Execute() failed: an exception of type int", 3, "failed", 3,
       "Execute()"},
      {"done.zelk", 1, failed + "Done(data) failed: faulty(12): asked to fail", 6, "failed", -1,
       "Done(data)"},
  };
  // Under scripts/valgrind.sh the program and its worker run under memcheck.
  const bool checked = std::getenv("ZELK_TEST_PROGRAM_WRAPPER") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string replay = "replay-" + std::string(c.fault) + ".html";
    const simtest::Outcome o =
        simtest::RunSim(dir.path().string(),
                        Faulty(c.fault) + "--ticks 6 --tick-timeout 1 --replay " + replay, 120);
    EXPECT_EQ(o.status, c.status) << o.err;
    // One line, the program's only one: a failure of the brain's own names its library
    // itself; any other names it after the text.
    const bool own = std::string(c.how ? c.how : "") == "failed";
    const std::string line = "zelk-sim: " + c.text + (own ? "" : " (" + library + ")") + "\n";
    if (checked) // the memory checker's report of the brain's fault may come first
      EXPECT_EQ(o.err.substr(o.err.size() - std::min(o.err.size(), line.size())), line) << o.err;
    else
      EXPECT_EQ(o.err, line);

    const std::string page = simtest::ReadFile((dir.path() / replay).string());
    if (c.frames == 0) {
      EXPECT_TRUE(page.empty()) << "a replay of no tick";
      continue;
    }
    ASSERT_FALSE(page.empty()) << "no replay";
    // The ticks before the failure had their trace lines passed on.
    EXPECT_EQ(o.out.rfind("Faulty: tick 0\nFaulty: tick 1\nFaulty: tick 2\n", 0), 0u) << o.out;
    const json run = DecodeReplay(page);
    EXPECT_EQ(run["frames"].size(), static_cast<std::size_t>(c.frames));
    EXPECT_EQ(run["frames"].back()["trace"], "Faulty: tick " + std::to_string(c.frames - 1) + "\n");
    const json& end = run["end"];
    ASSERT_TRUE(end.is_object()) << run.dump().substr(0, 200);
    EXPECT_EQ(end["how"], c.how);
    EXPECT_EQ(end["tick"], c.tick >= 0 ? json(c.tick) : json(nullptr));
    EXPECT_EQ(end["operation"], c.operation);
    EXPECT_EQ(end["text"], c.text);
  }
}

// The frames that come over the pipe make the replay that the run in process makes, byte
// for byte, and the same trace lines; for the QuorlBrain in the default world, for
// another brain, and for a run that fails.
TEST_F(Worker, TheReplayThroughTheWorkerIsTheReplayInProcess) {
  for (const std::string& args : {std::string("--quiet"), Faulty("none") + "--ticks 40",
                                  Faulty("execute.standard.20") + "--ticks 30"}) {
    SCOPED_TRACE(args);
    const simtest::Outcome worker =
        simtest::RunSim(dir.path().string(), args + " --replay worker.html");
    const simtest::Outcome here =
        simtest::RunSim(dir.path().string(), args + " --replay here.html --in-process");
    EXPECT_EQ(worker.status, here.status) << worker.err << here.err;
    EXPECT_EQ(worker.err, here.err);
    EXPECT_EQ(worker.out, here.out);
    EXPECT_GT(simtest::CountLines(worker.out), 10) << worker.out;
    const std::string page = simtest::ReadFile((dir.path() / "worker.html").string());
    EXPECT_GT(page.size(), 1000u);
    EXPECT_TRUE(page == simtest::ReadFile((dir.path() / "here.html").string()));
  }
}

#ifndef _WIN32
// zelk-sim started in `dir` with `args`, its standard output on `out`, its standard error
// in err.txt, the signals at their defaults whatever this program's are.
pid_t Start(const std::string& dir, const std::vector<std::string>& args, int out) {
  std::vector<std::string> words{ZELK_SIM_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// The exit status, or 128 and the signal for a death by signal.
int Finished(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// An interruption stops the worker wherever its brain is: the replay of what was done is
// written with the interruption marked, nothing else is left behind, one line says it.
TEST_F(Worker, AnInterruptionWritesTheReplaySoFarAndEndsWithItsStatus) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::filesystem::path place = dir.path() / std::to_string(signal);
    std::filesystem::create_directories(place);
    const std::string trace = (place / "out.txt").string();
    const int out = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    // The brain never returns from tick 4, and no timeout ends it.
    const pid_t pid = Start(place.string(),
                            {"--brain", ZELK_FAULTY_BRAIN_LIBRARY, "--module", "Faulty", "--quiet",
                             "--brain-dir", "f/execute.loop.4", "--ticks", "10", "--tick-timeout",
                             "0", "--replay", "replay.html"},
                            out);
    close(out);
    ASSERT_GT(pid, 0);
    // Tick 3's trace is passed on when its tick is over.
    for (int wait = 0;
         wait < 3000 && simtest::ReadFile(trace).find("tick 3\n") == std::string::npos; ++wait)
      usleep(10000);
    kill(pid, signal);
    EXPECT_EQ(Finished(pid), 130);
    EXPECT_EQ(simtest::ReadFile((place / "err.txt").string()),
              "zelk-sim: interrupted at tick 4 in Execute()\n");
    const json run = DecodeReplay(simtest::ReadFile((place / "replay.html").string()));
    EXPECT_EQ(run["frames"].size(), 4u);
    EXPECT_EQ(run["end"]["how"], "interrupted");
    EXPECT_EQ(run["end"]["tick"], 4);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(place))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"err.txt", "out.txt", "replay.html"}));
  }
}

// A worker killed from outside in the middle of a tick leaves every frame it completed:
// they were the parent's as soon as each was whole.  (Tick 3's trace is passed on when
// its tick is over; the brain never returns from tick 4.)
TEST_F(Worker, AWorkerKilledFromOutsideKeepsEveryFrameItCompleted) {
  const std::string trace = (dir.path() / "out.txt").string();
  const int out = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  const pid_t pid =
      Start(dir.path().string(),
            {"--brain", ZELK_FAULTY_BRAIN_LIBRARY, "--module", "Faulty", "--quiet", "--brain-dir",
             "f/execute.loop.4", "--ticks", "10", "--tick-timeout", "0", "--replay", "replay.html"},
            out);
  close(out);
  ASSERT_GT(pid, 0);
  for (int wait = 0; wait < 3000 && simtest::ReadFile(trace).find("tick 3\n") == std::string::npos;
       ++wait)
    usleep(10000);
  // The program's one child is its worker.
  const std::string children = simtest::ReadFile("/proc/" + std::to_string(pid) + "/task/" +
                                                 std::to_string(pid) + "/children");
  const long worker = std::atol(children.c_str());
  ASSERT_GT(worker, 0) << "no worker";
  kill(static_cast<pid_t>(worker), SIGKILL);
  EXPECT_EQ(Finished(pid), 3);
  const std::string library = std::filesystem::absolute(ZELK_FAULTY_BRAIN_LIBRARY).string();
  const std::string err = simtest::ReadFile((dir.path() / "err.txt").string());
  const std::string line =
      "zelk-sim: the brain crashed at tick 4: killed in Execute() (" + library + ")\n";
  EXPECT_EQ(err.substr(err.size() - std::min(err.size(), line.size())), line) << err;
  const json run = DecodeReplay(simtest::ReadFile((dir.path() / "replay.html").string()));
  EXPECT_EQ(run["frames"].size(), 4u);
  EXPECT_EQ(run["frames"].back()["trace"], "Faulty: tick 3\n");
  EXPECT_EQ(run["end"]["how"], "crashed");
  EXPECT_EQ(run["end"]["tick"], 4);
}

// In process the interruption ends the run between two ticks, with the same replay,
// line and status.
TEST_F(Worker, AnInterruptionInProcessEndsTheRunBetweenTicks) {
  const std::string trace = (dir.path() / "out.txt").string();
  const int out = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  const pid_t pid =
      Start(dir.path().string(),
            {"--in-process", "--quiet", "--ticks", "100000000", "--replay", "r.html"}, out);
  close(out);
  ASSERT_GT(pid, 0);
  for (int wait = 0; wait < 3000 && simtest::ReadFile(trace).empty(); ++wait) usleep(10000);
  kill(pid, SIGTERM);
  EXPECT_EQ(Finished(pid), 130);
  const std::string err = simtest::ReadFile((dir.path() / "err.txt").string());
  long tick = -1;
  ASSERT_EQ(std::sscanf(err.c_str(), "zelk-sim: interrupted at tick %ld in Execute()\n", &tick), 1)
      << err;
  EXPECT_EQ(simtest::CountLines(err), 1) << err;
  const json run = DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()));
  EXPECT_GT(tick, 0);
  EXPECT_EQ(run["frames"].size(), static_cast<std::size_t>(tick));
  EXPECT_EQ(run["end"]["tick"], tick);
}

// A standard output whose reader is gone (zelk-sim | head -1) is a write error of the
// program's, in the worker and in process: one line, status 1, and the replay written.
TEST_F(Worker, AStandardOutputWithoutAReaderIsAWriteError) {
  for (const char* where : {"--quiet", "--in-process"}) {
    SCOPED_TRACE(where);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const pid_t pid = Start(dir.path().string(), {where, "--quiet", "--replay", "r.html"}, ends[1]);
    close(ends[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Finished(pid), 1);
    EXPECT_EQ(simtest::ReadFile((dir.path() / "err.txt").string()),
              "zelk-sim: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()))["frames"].size(),
              300u);
    std::filesystem::remove(dir.path() / "r.html");
  }
}
#endif

#ifdef _WIN32
// Ctrl+C in the console of a zelk-sim started in `dir` with `args`, once its standard
// output holds `ready`; its exit status, or -1.
int InterruptedInItsConsole(const std::string& dir, const std::string& args,
                            const std::string& ready) {
  PROCESS_INFORMATION process{};
  const std::string failed =
      simtest::StartProgram(ZELK_SIM_EXE, dir, args, CREATE_NO_WINDOW, process);
  EXPECT_EQ(failed, "");
  if (!failed.empty()) return -1;
  const std::string out = dir + "/stdout.txt";
  for (int wait = 0; wait < 3000 && simtest::ReadText(out).find(ready) == std::string::npos; ++wait)
    Sleep(10);
  const std::string pressed = simtest::PressCtrlC(process);
  EXPECT_EQ(pressed, "");
  return simtest::Ended(process, pressed.empty() ? 60000 : 0);
}

// Ctrl+C stops the run through the worker, wherever its brain is, and in process between
// two ticks: the replay of what was done is written with the interruption marked, and
// one line says it.
TEST_F(Worker, CtrlCWritesTheReplaySoFarAndEndsWithItsStatus) {
  const struct {
    const char* what;
    std::string args;
    const char* ready; // in standard output, before the interruption
    long tick;         // where it comes; -1: anywhere after the first
  } cases[] = {
      // The brain never returns from tick 4, and no timeout ends it.
      {"worker", Faulty("execute.loop.4") + "--ticks 10 --tick-timeout 0", "tick 3\n", 4},
      {"in process", "--in-process --quiet --ticks 100000000", "\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path place = dir.path() / c.what;
    std::filesystem::create_directories(place);
    EXPECT_EQ(InterruptedInItsConsole(place.string(), c.args + " --replay r.html", c.ready), 130);
    const std::string err = simtest::AsText(simtest::ReadFile((place / "stderr.txt").string()));
    long tick = -1;
    ASSERT_EQ(std::sscanf(err.c_str(), "zelk-sim: interrupted at tick %ld in Execute()\n", &tick),
              1)
        << err;
    EXPECT_EQ(simtest::CountLines(err), 1) << err;
    if (c.tick >= 0) EXPECT_EQ(tick, c.tick);
    EXPECT_GT(tick, 0);
    const json run = DecodeReplay(simtest::ReadFile((place / "r.html").string()));
    EXPECT_EQ(run["frames"].size(), static_cast<std::size_t>(tick));
    EXPECT_EQ(run["end"]["how"], "interrupted");
    EXPECT_EQ(run["end"]["tick"], tick);
  }
}
#endif

} // namespace
