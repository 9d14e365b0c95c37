// The run: each tick the brain perceives and commands the body, the body carries the
// commands out, the players walk on.  Each tick becomes one Frame, handed to the run's
// consumers; the simulation knows none of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/animat.h"
#include "run/brain_phase.h"
#include "run/frame.h"
#include "system/trace_capture.h"
#include "world/body.h"
#include "world/world.h"

namespace zelk {
class HostedComponent;
class HostError;
} // namespace zelk

namespace zelk { namespace sim {

class Simulation {
public:
  // `sinks`: the run's consumers, served in this order; not owned, and they outlive the
  // simulation.  `captureTrace`: catch what the brains print, for the frames (without it a
  // frame's trace is empty and the QuorlBrain's phase is read off its drawing alone).
  // `forwardTrace`: whether caught bytes go on to standard output: in a world of one
  // animat as the brain printed them; of several, each line after its animat's name and
  // ": ", or, when `traceOf` names an animat, that animat's lines alone, as printed.  A
  // world of several catches its brains' bytes to do so, whatever `captureTrace` says.
  Simulation(World world, std::vector<FrameSink*> sinks, bool captureTrace, bool forwardTrace,
             std::string traceOf = "");

  World world;
  // One a world's animat, in world order, each with its body; the brains are theirs to
  // create (brain_run.h) or given to drive.
  std::vector<std::unique_ptr<Animat>> animats;
  Body& body; // the first animat's, the only one of a world of one

  // Opens the stream: every sink's Start.  The first Tick opens it with what the animats
  // tell of their brains when it is not open yet.
  void Begin(const RunStart& start);
  // What the animats tell of their brains.
  RunStart Describe() const;
  // One tick, every animat driven by its brain: each brain thinks in world order, every
  // one on the world as it stood when the tick began, and then the bodies move, in the
  // same order; the players walk on last.  Its frame goes to the sinks.  A HostError of a
  // brain's passes through, and the tick gives no frame.
  void Tick();
  // One tick of a world of one animat, driven by `brain`, which the caller owns.
  void Tick(HostedComponent& brain);
  // One tick without brains: `commands` (one list an animat, in world order), as the
  // brains gave them on this tick of an earlier run, carried out by the bodies as Tick
  // does, and the players moved on.  No frame is made: the world is brought to where an
  // earlier run of it stood, for brains that take over there.
  void CatchUp(const std::vector<std::vector<Command>>& commands);
  // Runs `call` between ticks on behalf of animat `i`'s brain (a brain that takes over
  // and loads its state): what it prints goes on to standard output as the brain's lines
  // do, and into the animat's next frame, before what it prints on that tick.
  void Aside(std::size_t i, const std::function<void()>& call);
  // Ends the stream: every sink's Finish, once; later calls do nothing.
  void End(const RunEnd& end);

  // The ticks that completed.
  long Ticks() const { return ticks; }
  // The animat whose brain thought last: on a tick that failed, the one that failed.
  std::size_t Thinking() const { return thinking; }
  // The last tick's frame (reused from tick to tick).
  const Frame& LastFrame() const { return frame; }
  // The error (errno) that passing the brains' trace on to standard output met; 0 when
  // none.
  int OutputError() const { return capture ? capture->ForwardError() : 0; }

private:
  // The brain of animat `i` thinks; what it printed and its phase go into its frame.
  void Think(std::size_t i);
  // What animat `i` printed (`trace`) on to standard output, as the constructor says.
  void Forward(std::size_t i, const std::string& trace);
  // What animat `i` printed between ticks goes in front of its frame's trace.
  void TakeAside(std::size_t i);

  FanOut sinks;
  std::unique_ptr<TraceCapture> capture;
  bool forwardEach = false;       // the simulation passes each animat's bytes on itself
  std::string traceOf;            // the one animat whose lines go on; empty: every one
  std::vector<char> midLine;      // an animat's last bytes passed on ended inside a line
  std::string forwarded;          // the bytes passed on, reused
  std::vector<std::string> aside; // what each animat printed between ticks (Aside)
  Frame frame;
  long ticks = 0;
  std::size_t thinking = 0;
  bool begun = false, ended = false;
};

// How the run ended when the brain raised `error`: Failed, with the error's operation,
// cause and text.  `tick`: the tick that did not complete, -1 for the brain's start or
// shut-down.
RunEnd FailedEnd(const HostError& error, long tick);

}} // namespace zelk::sim
