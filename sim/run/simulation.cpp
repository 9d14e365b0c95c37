#include "run/simulation.h"

#include <algorithm>
#include <chrono>

#include <zelk/host.h>

namespace zelk { namespace sim {

namespace {

// Whether the tick numbered `tick` reads the clock: one tick in kTimedEvery, never the
// first (its start-up work, the brain described and every cache cold, is no tick's usual
// cost).
bool Timed(long tick) { return tick % kTimedEvery == 1; }

using Clock = std::chrono::steady_clock;

// What the body gathered on the tick moves into the frame; the body keeps the frame's
// last buffer, emptied, to gather into on the next tick.
template <class T> void Handover(std::vector<T>& gathered, std::vector<T>& into) {
  into.swap(gathered);
  gathered.clear();
}
using Micro = std::chrono::duration<double, std::micro>;

// How many animats ahead of the one at hand a loop over the herd starts reading: each
// animat's objects (its Animat with the body, its brain's host object, the brain's
// Execute) lie apart from the last one's, and a loop that only asked for each as it came
// to it would wait for every one in turn.
constexpr std::size_t kAhead = 8;

// Asks the processor to bring the `bytes` at `object` into its caches, for a use a few
// animats later; nothing is read now, and an object that is gone by then costs nothing.
void ReadAhead(const void* object, std::size_t bytes) {
#if defined(__GNUC__)
  const char* at = static_cast<const char*>(object);
  for (std::size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
#else
  (void)object;
  (void)bytes;
#endif
}

// The part of an animat that its tick reads.
void ReadAhead(const Animat& animat) { ReadAhead(&animat, animat.HotBytes()); }
// The part of an animat that its step reads: its body's pose and state.
void ReadStateAhead(const Animat& animat) { ReadAhead(&animat, animat.StateBytes()); }

// The buffer that a body gathers a tick's records in (which the brain's calls fill).
template <class T> void ReadBufferAhead(const std::vector<T>& buffer) {
  ReadAhead(buffer.data(), std::min<std::size_t>(buffer.capacity() * sizeof(T), 256));
}

// Before the brain of animat `i` thinks: the Animat of the one 2 * kAhead on is read,
// the brain's host object and the body's buffers of the one kAhead on (its Animat read by
// now), and the Execute of the one kAhead / 2 on (its host object read by now).
void ReadBrainsAhead(const std::vector<std::unique_ptr<Animat>>& animats, std::size_t i) {
  if (i + 2 * kAhead < animats.size()) ReadAhead(*animats[i + 2 * kAhead]);
  if (i + kAhead < animats.size()) {
    const Animat& animat = *animats[i + kAhead];
    if (const HostedComponent* brain = animat.Brain()) ReadAhead(brain, sizeof(HostedComponent));
    ReadBufferAhead(animat.body.commands);
    ReadBufferAhead(animat.body.lines);
    ReadBufferAhead(animat.body.seen);
  }
  if (i + kAhead / 2 < animats.size()) {
    const HostedComponent* brain = animats[i + kAhead / 2]->Brain();
    if (brain != nullptr && brain->GetExecute() != nullptr) ReadAhead(brain->GetExecute(), 64);
    // The component's first lines (its architecture's poll list among them, for a brain
    // that is one) beside its Execute: the host knows no more of its layout.
    if (brain != nullptr && brain->Get() != nullptr) ReadAhead(brain->Get(), 128);
  }
}

std::vector<std::unique_ptr<Animat>> MakeAnimats(World& world) {
  std::vector<std::unique_ptr<Animat>> animats;
  for (std::size_t i = 0; i < world.animats.size(); ++i)
    animats.push_back(std::make_unique<Animat>(world, i));
  return animats;
}

} // namespace

Simulation::Simulation(World w, std::vector<FrameSink*> consumers, bool captureTrace,
                       bool forwardTrace, std::string only)
    : world(std::move(w)),
      animats(MakeAnimats(world)),
      body(animats[0]->body),
      sinks(std::move(consumers)),
      traceOf(std::move(only)),
      midLine(animats.size(), 0) {
  // A world of one passes its brain's bytes on as they come; of several, the simulation
  // passes each animat's on itself (or not).
  forwardEach = forwardTrace && animats.size() > 1;
  captureTrace = captureTrace || forwardEach;
  forwardTrace = forwardTrace && !forwardEach;
  std::vector<Body*> bodies;
  for (const auto& a : animats) bodies.push_back(&a->body);
  Body::JoinAll(bodies);
  frame.animats.resize(animats.size());
  if (captureTrace) {
    capture = std::make_unique<TraceCapture>(forwardTrace);
    if (!capture->Ready()) capture.reset(); // the frames then lack trace lines only
  }
}

void Simulation::Begin(const RunStart& start) {
  if (begun) return;
  begun = true;
  // Phases are read where the start says so.
  for (std::size_t i = 0; i < animats.size(); ++i) {
    const bool phased = i < start.animats.size() && start.animats[i].phased;
    animats[i]->phases = PhaseReader(phased ? kBrainModule : "");
  }
  sinks.Start(start);
}

RunStart Simulation::Describe() const {
  RunStart start;
  for (const auto& a : animats) start.animats.push_back(a->Describe());
  return start;
}

void Simulation::Tick(HostedComponent& brain) {
  animats[0]->Drive(brain);
  Tick();
}

void Simulation::Think(std::size_t i) {
  Animat& animat = *animats[i];
  AnimatFrame& f = frame.animats[i];
  thinking = i;
  if (capture) capture->Begin();
  const bool timed = f.brainMicroseconds != kUntimed;
  Clock::time_point start;
  if (timed) start = Clock::now();
  try {
    animat.Brain()->Tick();
  } catch (...) {
    if (capture) capture->End(f.trace);
    if (forwardEach && capture) Forward(i, f.trace);
    TakeAside(i);
    throw;
  }
  if (timed) f.brainMicroseconds = Micro(Clock::now() - start).count();
  if (capture) capture->End(f.trace);
  if (forwardEach && capture) Forward(i, f.trace);
  TakeAside(i);
  f.phase = animat.phases.Read(animat.body.commands, animat.body.lines.size(),
                               capture ? &f.trace : nullptr);
}

void Simulation::Aside(std::size_t i, const std::function<void()>& call) {
  if (!capture) return call();
  if (aside.size() < animats.size()) aside.resize(animats.size());
  std::string printed;
  capture->Begin();
  try {
    call();
  } catch (...) {
    capture->End(printed);
    if (forwardEach) Forward(i, printed);
    aside[i] += printed;
    throw;
  }
  capture->End(printed);
  if (forwardEach) Forward(i, printed);
  aside[i] += printed;
}

void Simulation::TakeAside(std::size_t i) {
  if (i >= aside.size() || aside[i].empty()) return;
  frame.animats[i].trace.insert(0, aside[i]);
  aside[i].clear();
}

void Simulation::Forward(std::size_t i, const std::string& trace) {
  const std::string& name = animats[i]->Spec().name;
  if (!traceOf.empty()) {
    if (name == traceOf) capture->Pass(trace);
    return;
  }
  forwarded.clear();
  for (char c : trace) {
    if (!midLine[i]) forwarded.append(name).append(": ");
    forwarded += c;
    midLine[i] = c != '\n';
  }
  capture->Pass(forwarded);
}

void Simulation::Tick() {
  const bool timed = Timed(ticks);
  Clock::time_point start;
  if (timed) start = Clock::now();
  if (!begun) Begin(Describe());
  // Each brain in turn finds its body as the tick begins and thinks.  No body moves
  // before every brain has thought, so each body's start of tick can wait for its brain:
  // one pass over the herd instead of two.
  frame.tick = ticks;
  for (std::size_t i = 0; i < animats.size(); ++i) {
    ReadBrainsAhead(animats, i);
    Body& b = animats[i]->body;
    AnimatFrame& f = frame.animats[i];
    f.pose = Pose{b.position, b.z, b.heading, b.linear.x};
    f.trace.clear();
    f.brainMicroseconds = timed ? 0 : kUntimed;
    b.BeginTick();
    Think(i);
    // What the body gathered from its brain goes into the frame while both are at hand
    // (moving changes none of it), handed over, not copied: the body starts its next tick
    // on the frame's old buffers.
    Handover(b.commands, f.commands);
    Handover(b.lines, f.lines);
    Handover(b.points, f.points);
    Handover(b.seen, f.seen);
    b.TakeAnnotations(f.notes);
  }
  // The bodies move.
  for (std::size_t i = 0; i < animats.size(); ++i) {
    if (i + kAhead < animats.size()) ReadStateAhead(*animats[i + kAhead]);
    Body& b = animats[i]->body;
    AnimatFrame& f = frame.animats[i];
    const long collisionsBefore = b.collisions;
    b.EndTick();
    f.collided = b.collisions > collisionsBefore;
    f.travelled = b.travelled;
    f.collisions = b.collisions;
  }
  // The players where the brains found them; then they walk on.
  frame.players.resize(world.players.size());
  for (std::size_t i = 0; i < world.players.size(); ++i)
    frame.players[i] = PlayerPose{world.players[i].position, world.players[i].heading};
  world.StepPlayers();

  ++ticks;
  // The tick's own cost; what its consumers then take is not the run's.
  frame.microseconds = timed ? Micro(Clock::now() - start).count() : kUntimed;
  sinks.Add(frame);
}

void Simulation::CatchUp(const std::vector<std::vector<Command>>& commands) {
  for (const auto& a : animats) a->body.BeginTick();
  for (std::size_t i = 0; i < animats.size() && i < commands.size(); ++i) {
    auto* motion = dynamic_cast<body::motion::iRelative*>(animats[i]->body.Offer("motion"));
    for (const Command& c : commands[i]) {
      if (c.what == 'm') motion->Move(c.direction);
      if (c.what == 't') motion->Turn(c.yaw, c.pitch);
      if (c.what == 'a') motion->Act();
      if (c.what == 's') motion->Stop();
    }
  }
  for (const auto& a : animats) a->body.EndTick();
  world.StepPlayers();
  ++ticks;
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
