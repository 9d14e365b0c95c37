#include "run/simulation.h"

#include <chrono>

#include <zelk/host.h>

namespace zelk { namespace sim {

Simulation::Simulation(World w, bool record, bool forwardTrace)
    : world(std::move(w)),
      body(world),
      record(record),
      phases(kBrainModule),
      recording(world.players.size()) {
  if (record) {
    capture = std::make_unique<TraceCapture>(forwardTrace);
    if (!capture->Ready()) capture.reset(); // the replay then lacks trace lines only
  }
}

void Simulation::Tick(HostedComponent& brain) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  if (record && recording.size() >= kMostFrames) {
    record = false;
    truncated = true;
    if (capture) outputError = capture->ForwardError();
    capture.reset(); // the trace goes straight to standard output from here on
  }
  // The replay names the hosted module, and only the QuorlBrain's phases are read off
  // its behaviour.
  if (summary.ticks == 0) {
    phases = PhaseReader(brain.GetModule());
    recording.SetBrain(brain.GetModule(), phases.Reads());
  }
  // What the brain finds as its tick begins.
  Pose pose{body.position, body.z, body.heading, body.linear.x};
  body.BeginTick();
  trace.clear();
  if (capture) capture->Begin();
  auto brainStart = Clock::now();
  try {
    brain.Tick();
  } catch (...) {
    if (capture) capture->End(trace);
    throw;
  }
  auto brainEnd = Clock::now();
  if (capture) capture->End(trace);
  PhaseReading phase = phases.Read(body.commands, body.lines.size(), capture ? &trace : nullptr);
  long collisionsBefore = body.collisions;
  body.EndTick();
  if (record)
    recording.Add(pose, world.players, body, body.collisions > collisionsBefore, trace, phase);
  world.StepPlayers();

  if (phase.phase == Phase::Detect) ++summary.detections;
  bool fleeing = phase.phase == Phase::FleeTurning || phase.phase == Phase::FleeRunning;
  if (fleeing && phase.countdown == 0) ++summary.flees; // its last tick
  ++summary.ticks;
  summary.travelled = body.travelled;
  summary.collisions = body.collisions;
  auto end = Clock::now();
  summary.microseconds += std::chrono::duration<double, std::micro>(end - start).count();
  summary.brainMicroseconds +=
      std::chrono::duration<double, std::micro>(brainEnd - brainStart).count();
}

}} // namespace zelk::sim
