#include "run/simulation.h"

#include <chrono>

#include <zelk/host.h>

namespace zelk { namespace sim {

namespace {

// Whether the tick numbered `tick` reads the clock: one tick in kTimedEvery, never the
// first (its start-up work, the brain described and every cache cold, is no tick's usual
// cost).
bool Timed(long tick) { return tick % kTimedEvery == 1; }

} // namespace

Simulation::Simulation(World w, std::vector<FrameSink*> consumers, bool captureTrace,
                       bool forwardTrace)
    : world(std::move(w)), body(world), sinks(std::move(consumers)), phases(kBrainModule) {
  if (captureTrace) {
    capture = std::make_unique<TraceCapture>(forwardTrace);
    if (!capture->Ready()) capture.reset(); // the frames then lack trace lines only
  }
}

void Simulation::Begin(const RunStart& start) {
  if (begun) return;
  begun = true;
  // Phases are read where the start says so; an empty module name reads none.
  phases = PhaseReader(start.phased ? kBrainModule : "");
  sinks.Start(start);
}

void Simulation::Tick(HostedComponent& brain) {
  using Clock = std::chrono::steady_clock;
  const bool timed = Timed(ticks);
  Clock::time_point start, brainStart, brainEnd;
  if (timed) start = Clock::now();
  if (!begun) Begin(DescribeBrain(brain));
  // What the brain finds as its tick begins.
  frame.tick = ticks;
  frame.pose = Pose{body.position, body.z, body.heading, body.linear.x};
  body.BeginTick();
  frame.trace.clear();
  if (capture) capture->Begin();
  if (timed) brainStart = Clock::now();
  try {
    brain.Tick();
  } catch (...) {
    if (capture) capture->End(frame.trace);
    throw;
  }
  if (timed) brainEnd = Clock::now();
  if (capture) capture->End(frame.trace);
  frame.phase = phases.Read(body.commands, body.lines.size(), capture ? &frame.trace : nullptr);
  const long collisionsBefore = body.collisions;
  body.EndTick();

  // What the body gathered, and the players where the brain found them.
  frame.collided = body.collisions > collisionsBefore;
  frame.commands = body.commands;
  frame.lines = body.lines;
  frame.points = body.points;
  frame.seen = body.seen;
  frame.players.resize(world.players.size());
  for (std::size_t i = 0; i < world.players.size(); ++i)
    frame.players[i] = PlayerPose{world.players[i].position, world.players[i].heading};
  world.StepPlayers();

  ++ticks;
  frame.travelled = body.travelled;
  frame.collisions = body.collisions;
  // The tick's own cost; what its consumers then take is not the run's.
  frame.microseconds = frame.brainMicroseconds = kUntimed;
  if (timed) {
    using Micro = std::chrono::duration<double, std::micro>;
    frame.microseconds = Micro(Clock::now() - start).count();
    frame.brainMicroseconds = Micro(brainEnd - brainStart).count();
  }
  sinks.Add(frame);
}

void Simulation::End(const RunEnd& end) {
  if (ended) return;
  ended = true;
  sinks.Finish(end);
}

RunEnd FailedEnd(const HostError& error, long tick) {
  RunEnd end;
  end.how = Ending::Failed;
  end.tick = tick;
  end.operation = error.operation;
  end.cause = error.message.empty() ? error.type : error.message;
  end.message = error.what();
  return end;
}

}} // namespace zelk::sim
