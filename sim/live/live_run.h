// The live view's side of the run: a consumer of the frames that keeps the run so far
// (in the replay's own recording, for the page and for "save replay") and paces the
// run at the rate the page sets.  The supervising parent hands it each frame as it
// comes; while it holds a frame the parent does not read the worker's pipe, so the
// worker waits too.  The page's wishes arrive from the server's thread as small JSON
// messages, each checked against its schema before it changes anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "replay/recording.h"
#include "replay/replay.h"
#include "run/frame.h"
#include "world/world.h"

namespace zelk { namespace sim {

// The most bytes a message from the page may have.
constexpr std::size_t kMostMessageBytes = 512;
// The ticks a second a live run starts at, and the most the page may ask for (0: as
// fast as the run goes).
constexpr double kLiveRate = 30;
constexpr double kMostRate = 100000;

// What the page sees of the run.
struct LiveState {
  long generation = 0; // how many times the run was started
  long ticks = 0;      // the frames so far
  bool paused = false;
  double rate = kLiveRate; // ticks a second; 0: as fast as it goes
  bool ended = false;
  std::string end;    // how the run ended when it did not complete
  std::string notice; // the last word on a request or a reload ("replay written to ...")
  long reloads = 0;   // the reload marks of this run: versions taken, refused, rolled back
  // What a new version of the brain does once it has proven itself: "continue" (the
  // world goes on) or "restart" (the run starts again from tick 0 with it).
  std::string reload = "continue";
};

class LiveRun : public FrameSink {
public:
  // `replay`: where "save replay" writes the run so far.
  explicit LiveRun(std::string replay);

  // Before each run (the first and every restart): its world, and a fresh recording.
  void Begin(const World& world);
  void Start(const RunStart& start) override;
  // Keeps the frame, tells the page and returns when the pace lets the next frame go.  A
  // frame that the world has left further behind than the rate's lead (made while the
  // run went faster, or while the view was paused) goes at once, so that a slower rate
  // goes on from the world's tick; every frame is kept all the same.
  void Add(const Frame& frame) override;
  void Made(long ticks) override;
  void Finish(const RunEnd& end) override;
  void Reloaded(const ReloadMark& mark) override;
  // An eighth of a second of ticks at the page's rate (a few at least); many while it
  // goes as fast as it can; a few while the view is paused.
  long Lead() const override;
  // True once the page asked for a restart (until Begin).
  bool Stopped() const override;

  // A line for the page's notice (a reload, a version rolled back).
  void Notice(const std::string& line);
  // Whether a new version that proved itself starts the run again (the page's choice).
  bool RestartsOnReload() const;
  // The run starts again from tick 0, as the page's restart does.
  void Restart();

  // After a run: waits for the page's restart (true) or an interruption (false).
  bool AwaitRestart();

  // One message from the page; empty text when it was valid and done, else why it was
  // refused.
  std::string Apply(const std::string& message);

  LiveState State() const;
  // The run so far as the usual replay page, and the run's generation when asked.
  std::string ReplayPage(long* generation = nullptr) const;
  // The ticks (and the end) that a tab holding `since` of run `generation` lacks, as a
  // {"kind": "ticks", "generation": ...} message with the members of ReplayGrowth, and
  // both moved on; empty text when it lacks nothing.  A tab of an earlier run is given
  // the whole of this one.
  std::string Growth(long& generation, ReplayPosition& since) const;
  // Called (from the run's thread or the server's) whenever the state changed; it must
  // not block.
  void OnChange(std::function<void()> listener);

private:
  using Clock = std::chrono::steady_clock;
  void Changed();
  std::string Save();
  long LeadNow() const;

  const std::string replay;
  mutable std::mutex mutex;
  std::condition_variable wake;
  World world;
  std::unique_ptr<Recording> recording;
  LiveState state;
  long steps = 0;         // single steps asked for while paused
  long made = 0;          // the ticks the world has begun, as the run last said
  bool restart = false;   // the page asked for a fresh run
  Clock::time_point next; // when the next frame may go
  // The listener has a lock of its own, held while it is called, so that once OnChange
  // has replaced it no call of the old one is still under way.
  std::mutex listenerMutex;
  std::function<void()> listener;
};

// The state as the page reads it: {"kind": "state", ...}.
std::string StateJson(const LiveState& state);

}} // namespace zelk::sim
