// The run as its consumers see it: a start, one frame a tick, an end.  The simulation
// produces them and knows no consumer; the replay's recording, the summary (and, over a
// pipe, the supervising parent of a worker) consume them and know no brain.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run/brain_phase.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk { namespace sim {

// Where the animat stood as the brain's tick began, and the reading it could take.
struct Pose {
  Vec2 position;
  double z = 0, heading = 0;
  float linear = 0;
};

// A player as the brain found it when its tick began.
struct PlayerPose {
  Point3 position;
  double heading = 0;
};

// The ticks that read the clock: one in this many.  Prime, so that the sample does not
// keep in step with a brain's own cycles (the QuorlBrain's wander takes 24 ticks).
constexpr long kTimedEvery = 17;
// The time of a tick that was not timed.
constexpr double kUntimed = -1;

// One animat on one tick.  The members lie in the order the run fills them: what the
// bodies' pass writes first, beside the pose, then what the brains' pass writes, the
// annotations (which few brains make) last.
struct AnimatFrame {
  Pose pose;
  // Running totals after the tick.
  double travelled = 0;
  long collisions = 0;
  bool collided = false; // the tick's step met a wall, a box, a player or an animat
  // What the brain's Execute took, in microseconds, on a timed tick (see Frame); kUntimed
  // on the others.
  double brainMicroseconds = 0;
  PhaseReading phase; // read off the brain (Phase::None for brains not read)
  std::string trace;  // what the brain printed
  // What the body gathered from the brain on the tick.
  std::vector<Command> commands;
  std::vector<DrawnLine> lines, points;
  std::vector<uint32_t> seen; // indexes handed out by GetVisible
  // What the brain named and reported through the annotation service since the last
  // frame (on the first, since it imported the service): empty for a brain without it.
  Annotations notes;
};

// One tick.
struct Frame {
  long tick = 0;                    // from 0
  std::vector<PlayerPose> players;  // in world order
  std::vector<AnimatFrame> animats; // in world order
  // What the whole tick cost, in microseconds (what its consumers take not counted).  The
  // clock is read on a sample of the ticks (one in kTimedEvery), not on every one, where
  // its reads would be a good part of the tick; the others carry kUntimed, as their
  // brains' times do.
  double microseconds = 0;
};

// What is known of an animat's brain before the first frame.
struct AnimatStart {
  std::string name;    // the animat's, as the world names it
  std::string module;  // the module name its brain was served under
  std::string label;   // what the run calls the brain
  bool phased = false; // whether its phases are read (the QuorlBrain's only)
};

// What is known of the run before its first frame: each animat's brain, in world order.
struct RunStart {
  std::vector<AnimatStart> animats;
};

// How the run ended.
enum class Ending : uint8_t {
  Completed,   // every tick ran and the brain was shut down
  Failed,      // the brain reported a failure (a throw, a refused start)
  Crashed,     // the brain's process died of a signal or a Windows exception
  TimedOut,    // a tick (or the brain's start or shutdown) ran past its time
  Exited,      // the brain ended the process itself (exit, _exit)
  Interrupted, // the run was interrupted (SIGINT, SIGTERM)
};

struct RunEnd {
  Ending how = Ending::Completed;
  long tick = -1;        // the tick that did not complete; -1 for none
  std::string operation; // what the brain was doing: "Init", "Execute()", "Done" ...
  std::string cause;     // "segmentation fault", "no answer within 5 s", ...
  std::string message;   // the one line that says it all, as the program prints it
};

// A new version of the brain's library in a live run, for the timeline: from `tick` on
// the version whose build id is `build` runs, or (with `text`, the one line that says
// why) a new version was refused or rolled back and the one before it went on.
struct ReloadMark {
  long tick = 0;
  std::string build;
  std::string text;
};

// A consumer of the run.
class FrameSink {
public:
  virtual ~FrameSink() = default;
  virtual void Start(const RunStart& start) { (void)start; }
  virtual void Add(const Frame& frame) = 0;
  virtual void Finish(const RunEnd& end) { (void)end; }
  virtual void Reloaded(const ReloadMark& mark) { (void)mark; }
  // How many ticks the run may be ahead of the frames the consumer has taken, for a
  // consumer that paces the run (a live view); -1 for no bound.
  virtual long Lead() const { return -1; }
  // How many ticks the run has begun, when it is ahead of the frames handed on (a paced
  // worker may be up to Lead ticks ahead): said before each frame, so that a consumer
  // that paces the run knows how far behind the world it is.
  virtual void Made(long ticks) { (void)ticks; }
  // True when the consumer wants the run stopped before its end (a live view that
  // restarts it); the supervising parent ends the worker at once.
  virtual bool Stopped() const { return false; }
};

// Several consumers as one: each call goes on to every sink, in their order.  The sinks
// are not owned.
class FanOut : public FrameSink {
public:
  explicit FanOut(std::vector<FrameSink*> sinks = {}) : sinks(std::move(sinks)) {}
  void Start(const RunStart& start) override {
    for (FrameSink* s : sinks) s->Start(start);
  }
  void Add(const Frame& frame) override {
    for (FrameSink* s : sinks) s->Add(frame);
  }
  void Finish(const RunEnd& end) override {
    for (FrameSink* s : sinks) s->Finish(end);
  }
  void Reloaded(const ReloadMark& mark) override {
    for (FrameSink* s : sinks) s->Reloaded(mark);
  }
  void Made(long ticks) override {
    for (FrameSink* s : sinks) s->Made(ticks);
  }
  long Lead() const override {
    long least = -1;
    for (FrameSink* s : sinks)
      if (s->Lead() >= 0 && (least < 0 || s->Lead() < least)) least = s->Lead();
    return least;
  }
  bool Stopped() const override {
    for (FrameSink* s : sinks)
      if (s->Stopped()) return true;
    return false;
  }

private:
  std::vector<FrameSink*> sinks;
};

}} // namespace zelk::sim
