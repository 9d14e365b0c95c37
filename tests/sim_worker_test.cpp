// The supervised run: the frame stream between the worker and its parent, and zelk-sim
// with brains that fail in every way a brain can, through the worker.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "run/frame_stream.h"
#include "sim_support.h"
#include "support/environment.h"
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

// A frame with every member set, to values that a careless copy would change.
Frame FullFrame() {
  Frame f;
  f.tick = 1234567;
  f.pose.position = Vec2(-0.0, 1e300);
  f.pose.z = std::numeric_limits<double>::denorm_min();
  f.pose.heading = std::nan("7");
  f.pose.linear = -3.25f;
  f.players = {PlayerPose{Point3{1, 2, 3}, 90}, PlayerPose{Point3{-4, 5.5, 0}, -179.5}};
  f.commands.resize(3);
  f.commands[0].what = 'm';
  f.commands[0].direction = Vector3(1.5f, -0.0f, 2);
  f.commands[1].what = 't';
  f.commands[1].yaw = 30.25f;
  f.commands[1].pitch = -1;
  f.commands[2].what = 'a';
  f.lines = {DrawnLine{Vector3(0, 0, 0), Vector3(80, 1, 2), 0},
             DrawnLine{Vector3(-1, -2, -3), Vector3(4, 5, 6), -7}};
  f.points = {DrawnLine{Vector3(40, 40, 0), Vector3(40, 40, 0), 2}};
  f.seen = {0, 3, 4000000000u};
  f.trace = std::string("two lines\nwith a \0 in them\n", 27);
  f.collided = true;
  f.phase = PhaseReading{Phase::FleeRunning, 17};
  f.travelled = 98765.4321;
  f.collisions = 42;
  f.microseconds = 12.5;
  f.brainMicroseconds = 7.25;
  return f;
}

void ExpectSameFrame(const Frame& a, const Frame& b) {
  EXPECT_EQ(a.tick, b.tick);
  EXPECT_TRUE(SameBytes(a.pose.position.x, b.pose.position.x));
  EXPECT_TRUE(SameBytes(a.pose.position.y, b.pose.position.y));
  EXPECT_TRUE(SameBytes(a.pose.z, b.pose.z));
  EXPECT_TRUE(SameBytes(a.pose.heading, b.pose.heading));
  EXPECT_TRUE(SameBytes(a.pose.linear, b.pose.linear));
  ASSERT_EQ(a.players.size(), b.players.size());
  for (std::size_t i = 0; i < a.players.size(); ++i) {
    EXPECT_TRUE(SameBytes(a.players[i].position.x, b.players[i].position.x));
    EXPECT_TRUE(SameBytes(a.players[i].position.y, b.players[i].position.y));
    EXPECT_TRUE(SameBytes(a.players[i].position.z, b.players[i].position.z));
    EXPECT_TRUE(SameBytes(a.players[i].heading, b.players[i].heading));
  }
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
  EXPECT_TRUE(SameBytes(a.microseconds, b.microseconds));
  EXPECT_TRUE(SameBytes(a.brainMicroseconds, b.brainMicroseconds));
}

// Every kind of message, read back whole however the bytes are cut into pieces.
TEST(FrameStream, EveryMessageComesBackAsItWasSentInPiecesOfAnySize) {
  RunStart start{"Faulty", "the faulty one", true};
  RunEnd end{Ending::TimedOut, 50, "Execute()", "no answer within 5 s",
             "the brain timed out at tick 50: no answer within 5 s in Execute()"};
  std::string bytes;
  PutStage(bytes, Stage::Init, -1);
  PutStart(bytes, start);
  PutStage(bytes, Stage::Execute, 99);
  PutFrame(bytes, FullFrame());
  PutFrame(bytes, Frame()); // empty lists and texts
  PutEnd(bytes, end);
  bytes += AbortMessage();
  PutLast(bytes, "Broken pipe");

  for (std::size_t piece : {std::size_t(1), std::size_t(7), bytes.size()}) {
    SCOPED_TRACE(piece);
    StreamReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      Message m;
      while (reader.Next(m)) got.push_back(m);
    }
    EXPECT_FALSE(reader.Partial());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0].kind, MessageKind::Stage);
    EXPECT_EQ(got[0].stage, Stage::Init);
    EXPECT_EQ(got[0].tick, -1);
    EXPECT_EQ(got[1].kind, MessageKind::Start);
    EXPECT_EQ(got[1].start.module, "Faulty");
    EXPECT_EQ(got[1].start.label, "the faulty one");
    EXPECT_TRUE(got[1].start.phased);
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
    EXPECT_EQ(got[6].kind, MessageKind::Abort);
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
  // A frame's players count, its first payload field after tick and pose.
  const std::size_t players = 5 + 8 + 4 * 8 + 4;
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

} // namespace
