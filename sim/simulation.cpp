/*
 * Runs a brain against a body and a world one tick at a time. Tick first copies the state the
 * brain is about to see, then lets the brain run, classifies what it drew and commanded, and only
 * then ends the body's tick and steps the players, so a frame pairs the state before the step with
 * the brain's answer to it. The phase is compared with the previous tick's to count detections and
 * flees, and the totals are kept whether or not frames are.
 */
#include "simulation.h"

#include <chrono>

#include <zelk/host.h>

namespace zelk { namespace sim {

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Wander: return "wander";
    case Phase::Detect: return "detect";
    case Phase::Flee: return "flee";
  }
  return "wander";
}

// Five lines or fewer are Wander whatever the commands; six lines are Detect without a command and
// Flee with one.
Phase Classify(const Body& body) {
  if (body.lines.size() <= 5) return Phase::Wander;
  return body.commands.empty() ? Phase::Detect : Phase::Flee;
}

Simulation::Simulation(World w, bool record, bool forwardTrace)
    : world(std::move(w)), body(world), record(record) {
  if (record) {
    capture = std::make_unique<TraceCapture>(forwardTrace);
    if (!capture->Ready()) capture.reset(); // the replay then lacks trace lines only
  }
}

void Simulation::Tick(HostedComponent& brain) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  // At the cap the frames already kept stay, and later ticks still run and count in the summary.
  if (record && frames.size() >= kMostFrames) {
    record = false;
    truncated = true;
    capture.reset(); // the trace goes straight to standard output from here on
  }
  Frame frame;
  if (record) {
    frame.position = body.position;
    frame.z = body.z;
    frame.heading = body.heading;
    frame.linear = body.linear.x;
    for (const Player& p : world.players) {
      frame.players.push_back(p.position);
      frame.playerHeadings.push_back(p.heading);
    }
  }
  body.BeginTick();
  if (capture) capture->Begin();
  auto brainStart = Clock::now();
  try {
    brain.Tick();
  } catch (...) {
    // Begin gets its End on this path too; the frame is lost with the exception, and the summary
    // does not count the tick.
    if (capture) frame.trace = capture->End();
    throw;
  }
  auto brainEnd = Clock::now();
  if (capture) frame.trace = capture->End();
  Phase phase = Classify(body);
  // Read before EndTick, so that a higher count afterwards marks this tick as collided.
  long collisionsBefore = body.collisions;
  body.EndTick();
  world.StepPlayers();

  if (phase == Phase::Detect)
    ++summary.detections;
  else if (phase == Phase::Wander && last == Phase::Flee)
    ++summary.flees;
  // A flee that runs straight into the next detection has also ended.
  if (phase == Phase::Detect && last == Phase::Flee) ++summary.flees;
  last = phase;

  ++summary.ticks;
  summary.travelled = body.travelled;
  summary.collisions = body.collisions;
  auto end = Clock::now();
  summary.microseconds += std::chrono::duration<double, std::micro>(end - start).count();
  summary.brainMicroseconds +=
      std::chrono::duration<double, std::micro>(brainEnd - brainStart).count();

  if (record) {
    frame.phase = phase;
    frame.commands = body.commands;
    frame.lines = body.lines;
    frame.seen = body.seen;
    frame.collided = body.collisions > collisionsBefore;
    frames.push_back(std::move(frame));
  }
}

}} // namespace zelk::sim
