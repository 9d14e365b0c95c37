// The replay: one self-contained HTML page that shows the run, with the run itself
// embedded as JSON in the compact form of replay_format.h.  The same run gives the same
// bytes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/recording.h"
#include "world/world.h"

namespace zelk { namespace sim {

// The JSON document of the run.
std::string ReplayJson(const World& world, const Recording& recording);
// The page with the JSON in it.
std::string ReplayPage(const World& world, const Recording& recording);
// Writes the page whole or not at all; false when it was not written, with the reason in
// `reason` when one is given.
bool WriteReplay(const std::string& path, const World& world, const Recording& recording,
                 std::string* reason = nullptr);

// How much of a growing run a reader holds (the live view's page): its ticks, the
// entries of each dictionary, the characters of the columns, and whether it was told of
// the cut and the end.
struct ReplayPosition {
  std::size_t ticks = 0, steps = 0, commands = 0, drawings = 0, seen = 0, traces = 0, columns = 0;
  std::size_t reloads = 0;         // the reload marks
  std::vector<std::size_t> values; // the characters of each reported value's column
  bool cut = false, end = false;
};
ReplayPosition PositionOf(const Recording& recording);
// Whether the recording holds what a reader at `from` has not been given.
bool Behind(const ReplayPosition& from, const Recording& recording);
// What the recording holds past `from`, for the page to add to its run: "from" (where it
// starts: "ticks", each dictionary's length and "columns"), "ticks" (the run's ticks now),
// each dictionary's new entries, the new text of "columns", and "cut" and "end" as the
// replay has them; and when the run has reload marks, the new ones as "reloads" (with
// "from" saying how many the reader had).  When the brains reported values, "values" gives each
// as the replay does, with "at" (the characters of its column that the reader has) and
// the rest of its column; when they named styles, "styles" gives each animat's brain's,
// whole.  A reader at the start is given the whole run.
nlohmann::ordered_json ReplayGrowth(const Recording& recording, const ReplayPosition& from);

// Pulls the JSON back out of a page written by ReplayPage (for tools and tests).
std::string ExtractReplayJson(const std::string& page);

// The run of a page written by ReplayPage, unpacked for tools and tests: "world" and
// "brain" as written, and "frames", one object a tick with "x", "y", "z", "h"
// (degrees in (-180, 180]), "linear", "phase" ("wander", "detect", "flee", or null when
// not read), "countdown", "cmd", "collided" (0 or 1), "seen", "players" ([x, y, z,
// heading] each), "lines" and "points" (body frame, as drawn) and "trace" (the text
// printed); "origin", "cut" and "end" as written, or null when the replay has none (see
// replay_format.h).  A replay of several animats has "animats" as written, and each frame
// an "animats" list, one object an animat in world order with the members above but
// "players"; the frame's own members are the first animat's.  Of one, "animats" is null.  Throws
// std::runtime_error when the page holds no readable run.
nlohmann::json DecodeReplay(const std::string& page);

}} // namespace zelk::sim
