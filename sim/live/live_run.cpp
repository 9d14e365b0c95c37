/*
 * Keeps the run so far and paces it, shared between the thread that hands frames in and the thread
 * that applies the page's messages. `Begin` has to come first, since it makes the recording that
 * `Start`, `Add`, `Finish` and `Reloaded` write to without a null check. `Add` stores a frame and
 * then holds its caller until pause, step, rate or restart lets it go; `Apply` changes those
 * wishes and wakes it. `mutex` guards the run's state, and the listener is called only after it is
 * released.
 */
#include "live/live_run.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "replay/replay.h"
#include "run/worker_process.h"

namespace zelk { namespace sim {

namespace {

// How often a held frame looks for an interruption, which no signal handler can wake.
constexpr std::chrono::milliseconds kLook(100);

// The fewest ticks the world may be ahead of the view, and how many while it goes as
// fast as it goes: enough that the worker seldom waits for its parent.
constexpr long kLeastLead = 4;
constexpr long kFastLead = 4096;

// The page's requests, each with the members it may have.
bool KnownKind(const std::string& kind) {
  return kind == "pause" || kind == "resume" || kind == "step" || kind == "restart" ||
         kind == "save" || kind == "speed" || kind == "reload";
}

// The member beside "kind" that a message of `kind` carries; null for none.
const char* MemberOf(const std::string& kind) {
  if (kind == "speed") return "rate";
  if (kind == "reload") return "mode";
  return nullptr;
}

} // namespace

LiveRun::LiveRun(std::string replay) : replay(std::move(replay)) {}

void LiveRun::Begin(const World& given) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    world = given;
    recording = std::make_unique<Recording>(world.players.size());
    // A new generation is how `Growth` tells that a tab's position belongs to an earlier run.
    ++state.generation;
    state.ticks = 0;
    state.ended = false;
    state.end.clear();
    state.reloads = 0;
    restart = false;
    steps = 0;
    made = 0;
    next = Clock::now();
  }
  Changed();
}

void LiveRun::Start(const RunStart& start) {
  std::lock_guard<std::mutex> lock(mutex);
  recording->Start(start);
}

void LiveRun::Add(const Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    recording->Add(frame);
    state.ticks = static_cast<long>(recording->size());
  }
  // Called between the two locks because `mutex` is not recursive: a listener that reads `State`
  // would block on it. The frame is thus announced before the wait, so the page shows it even
  // while the run is paused.
  Changed();
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (restart || Interrupted()) return;
    if (state.paused) {
      // Each step lets one held frame go, so three step messages during a pause release three
      // frames. `next` stays as it was, as the pause branch never looks at it.
      if (steps > 0) {
        --steps;
        return;
      }
      wake.wait_for(lock, kLook);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (state.rate <= 0 || now >= next) break;
    // At rate 30 the lead is 4: with 10 ticks made, frame tick 4 is 5 behind and goes at once,
    // while tick 5 is 4 behind and waits for `next`.
    if (made - (frame.tick + 1) > LeadNow()) { // the rate goes on from the world's tick
      next = now;
      break;
    }
    // The wait is cut to `kLook` so that an interruption is noticed even at a slow rate. Each
    // wake-up goes round the loop and reads pause, rate and restart afresh.
    wake.wait_until(lock, std::min(next, now + kLook));
  }
  if (state.rate > 0) {
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / state.rate));
    // A late frame does not build up a debt. With a period of 100 ms and a frame let go 250 ms
    // after its due time, `next` becomes now rather than 150 ms ago, so no burst follows to catch
    // up.
    next = std::max(next + period, Clock::now());
  }
}

void LiveRun::Finish(const RunEnd& end) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    recording->Finish(end);
    state.ended = true;
    // A run cut short by a restart leaves no end message, as the page asked for it.
    state.end = end.how == Ending::Completed || restart ? std::string() : end.message;
  }
  Changed();
}

void LiveRun::Reloaded(const ReloadMark& mark) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    recording->Reloaded(mark);
    ++state.reloads;
  }
  Changed();
}

void LiveRun::Made(long ticks) {
  std::lock_guard<std::mutex> lock(mutex);
  made = ticks;
}

long LiveRun::Lead() const {
  std::lock_guard<std::mutex> lock(mutex);
  return LeadNow();
}

// With the lock held.
long LiveRun::LeadNow() const {
  if (state.paused) return kLeastLead;
  if (state.rate <= 0) return kFastLead;
  // Rate 30 gives 3 by the division and so the floor of 4; rate 800 gives 100.
  return std::max(kLeastLead, static_cast<long>(state.rate / 8));
}

void LiveRun::Notice(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    state.notice = line;
  }
  Changed();
}

bool LiveRun::RestartsOnReload() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state.reload == "restart";
}

void LiveRun::Restart() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    restart = true;
  }
  wake.notify_all();
  Changed();
}

bool LiveRun::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex);
  return restart;
}

bool LiveRun::AwaitRestart() {
  std::unique_lock<std::mutex> lock(mutex);
  // A restart asked for before this call returns at once. The flag stays set until `Begin` clears
  // it.
  while (!restart) {
    if (Interrupted()) return false;
    wake.wait_for(lock, kLook);
  }
  return true;
}

std::string LiveRun::Apply(const std::string& text) {
  if (text.size() > kMostMessageBytes)
    return "a message of more than " + std::to_string(kMostMessageBytes) + " bytes";
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return "a message that is no JSON object";
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string() || !KnownKind(kind->get<std::string>()))
    return "a message of no known kind";
  const std::string what = kind->get<std::string>();
  const char* member = MemberOf(what);
  const auto value = member ? message.find(member) : message.end();
  // Since "kind" and the member are known to be present, the count alone rules out extras: a
  // "speed" message with "rate" and one more member has size 3 and is refused. The checks below
  // may then dereference `value`.
  if (message.size() != (member ? 2u : 1u) || (member && value == message.end()))
    return "a \"" + what + "\" message with other members than its own";
  if (what == "speed" &&
      (!value->is_number() || !(value->get<double>() >= 0 && value->get<double>() <= kMostRate)))
    return "a speed that is no number of ticks a second from 0 to " +
           std::to_string(static_cast<long>(kMostRate));
  if (what == "reload" && !(value->is_string() && (value->get<std::string>() == "continue" ||
                                                   value->get<std::string>() == "restart")))
    return "a reload mode that is neither \"continue\" nor \"restart\"";
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (what == "pause") state.paused = true;
    if (what == "resume") {
      state.paused = false;
      // The held frame goes at once instead of waiting out a time set before the pause.
      next = Clock::now();
    }
    if (what == "step") {
      state.paused = true;
      ++steps;
    }
    if (what == "restart") restart = true;
    if (what == "speed") {
      state.rate = value->get<double>();
      // Without this a change from 0.1 to 30 ticks a second could still wait up to 10 seconds for
      // the old `next`.
      next = Clock::now();
    }
    if (what == "reload") state.reload = value->get<std::string>();
    // A failed write is told in the notice only; the message itself was valid, so `Apply` still
    // returns empty text. The lock is held during the write, so `Add` waits for it.
    if (what == "save") state.notice = Save();
  }
  wake.notify_all();
  Changed();
  return "";
}

// With the lock held.
std::string LiveRun::Save() {
  if (!recording || recording->empty()) return "no tick to save yet";
  std::string reason;
  if (!WriteReplay(replay, world, *recording, &reason))
    return "cannot write the replay to " + replay + ": " + reason;
  return "replay written to " + replay + " (" + std::to_string(recording->size()) + " ticks)";
}

LiveState LiveRun::State() const {
  std::lock_guard<std::mutex> lock(mutex);
  return state;
}

std::string LiveRun::ReplayPage(long* generation) const {
  std::lock_guard<std::mutex> lock(mutex);
  // Read under the same lock as the page's content, so the number and the ticks belong to the same
  // run.
  if (generation != nullptr) *generation = state.generation;
  if (!recording) return sim::ReplayPage(world, Recording(world.players.size()));
  return sim::ReplayPage(world, *recording);
}

std::string LiveRun::Growth(long& generation, ReplayPosition& since) const {
  std::lock_guard<std::mutex> lock(mutex);
  if (!recording) return "";
  // A tab at generation 1 that holds 500 ticks starts from an empty position once generation 2
  // begins. This must precede `Behind`, which would otherwise compare the old position with the
  // new recording.
  if (generation != state.generation) {
    generation = state.generation;
    since = ReplayPosition();
  }
  if (!Behind(since, *recording)) return "";
  nlohmann::ordered_json message = {{"kind", "ticks"}, {"generation", generation}};
  message.update(ReplayGrowth(*recording, since));
  // Moved on under the lock that built the message, so no tick added meanwhile is skipped or sent
  // twice.
  since = PositionOf(*recording);
  // Invalid UTF-8 in the run's texts is replaced, where the default handler would throw.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void LiveRun::OnChange(std::function<void()> given) {
  std::lock_guard<std::mutex> lock(listenerMutex);
  listener = std::move(given);
}

void LiveRun::Changed() {
  // The lock is held during the call, so a listener that calls `OnChange` itself would deadlock.
  std::lock_guard<std::mutex> lock(listenerMutex);
  if (listener) listener();
}

std::string StateJson(const LiveState& s) {
  nlohmann::ordered_json j;
  j["kind"] = "state";
  j["generation"] = s.generation;
  j["ticks"] = s.ticks;
  j["paused"] = s.paused;
  j["rate"] = s.rate;
  j["ended"] = s.ended;
  j["end"] = s.end;
  j["notice"] = s.notice;
  j["reloads"] = s.reloads;
  j["reload"] = s.reload;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}} // namespace zelk::sim
