// The run as an MCAP file that robotics viewers open: JSON messages under the widely used
// scene schemas, one tick every kTickNanoseconds from 0.
//   /arena   foxglove.SceneUpdate, once: the walls and boxes as cubes, the items as
//            cubes with their names, in the "world" frame
//   /scene   foxglove.SceneUpdate, each tick: the animat, each player (its name beside
//            it), and the brain's debug lines and points of the tick ("drawings", in the
//            animat's own "animat" frame, as drawn)
//   /tf      foxglove.FrameTransform, each tick: where the "animat" frame stands in
//            "world" as the tick began
// A world of several animats has each animat's entity, drawings and frame named with
// "/" and its name ("animat/ada", "drawings/ada"), its log lines from its name, and a
// /values message an animat and tick, with the animat's name as "animat".
//   /log     foxglove.Log: each line the brain printed, at its tick; a run that failed
//            ends with its failure's line
//   /values  zelk.Values, each tick: the linear reading, the distance to the nearest
//            player in view (absent when none is), the flee countdown, whether the step
//            collided, and the phase when it is read
// The messages go to a scratch file as they come, so what the recording holds in memory
// is bounded by one chunk of the file; Commit copies it to the file's place through an
// atomic write, whole or not at all.  (The atomic write holds interruptions back while
// its temporary file exists, so it is not opened before the run's end.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mcap/mcap_writer.h"
#include "run/frame.h"
#include "world/world.h"

namespace zelk { namespace sim {

class McapRecording : public FrameSink {
public:
  // A tick lasts 1/30 s on the recording's clock.
  static constexpr uint64_t kTickNanoseconds = 1000000000 / 30;

  // `world` outlives the recording.
  McapRecording(std::string path, const World& world);
  ~McapRecording() override;

  void Start(const RunStart& start) override;
  void Add(const Frame& frame) override;
  void Finish(const RunEnd& end) override;

  // Ends the file and renames it into place; an empty text when it was written, else the
  // reason.
  std::string Commit();
  long Ticks() const { return ticks; }

private:
  struct Channels {
    uint16_t arena = 0, scene = 0, transform = 0, log = 0, values = 0;
  };

  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Opens the scratch file and writes what comes before the first tick, once.
  bool Open();
  bool Scratch(std::string_view bytes);
  bool Write(uint16_t channel, uint64_t time, const std::string& json);
  void WriteArena();
  std::string Scene(const Frame& frame, uint64_t time) const;
  std::string Values(const Frame& frame, std::size_t animat) const;
  // `what` for the animat numbered `animat`: as it is in a world of one, else followed
  // by "/" and the animat's name.
  std::string Named(const char* what, std::size_t animat) const;
  // Whom the animat's log lines are from: the brain's label in a world of one, else the
  // animat's name.
  const std::string& Label(std::size_t animat) const;

  const World& world;
  std::string path;
  std::unique_ptr<std::FILE, Close> scratch;
  std::string error; // why the scratch file failed
  std::unique_ptr<mcap::Writer> writer;
  Channels channels;
  std::vector<std::string> labels; // each animat's Label

  bool opened = false, failed = false;
  long ticks = 0;
};

}} // namespace zelk::sim
