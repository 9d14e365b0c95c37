// Worlds of several animats: the world file names them, each has a brain of its own,
// each sees the others from where they stood when the tick began, and the run's output
// keeps them apart.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/replay.h"
#include "sim_support.h"
#include "support/temp_dir.h"
#include "world/world_file.h"

using namespace zelk::sim;
using nlohmann::json;

namespace {

std::vector<std::string> Kinds() {
  simtest::LoadShippedTaxonomy();
  return TaxonomyKinds();
}

// A world of `animats` (whole <animat> elements, one a line from line 3) in an empty
// 1000 x 1000 arena.
std::string WorldOf(const std::vector<std::string>& animats, int ticks = 60) {
  std::string text = "<world name=\"pair\" ticks=\"" + std::to_string(ticks) +
                     "\">\n<arena width=\"1000\" depth=\"1000\" wall=\"16\"/>\n";
  for (const std::string& a : animats) text += a + "\n";
  return text + "</world>\n";
}

// Two QuorlBrains that take each other for a player (their kind says so): west faces
// east along +x, east faces back at 160 degrees, each in the other's view.
const std::string kWest =
    R"(<animat name="west" kind="player" x="400" y="500" heading="0" range="700"/>)";
const std::string kEast =
    R"(<animat name="east" kind="player" x="600" y="560" heading="160" range="700"/>)";

// Runs zelk-sim in `dir` on the world file `world` with `options`; the replay decoded.
json RunWorld(const TempDir& dir, const std::string& world, const std::string& options,
              simtest::Outcome* outcome = nullptr) {
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--world " + world + " --replay r.html " + options);
  if (outcome) *outcome = o;
  EXPECT_EQ(o.status, 0) << o.err;
  return DecodeReplay(simtest::ReadFile((dir.path() / "r.html").string()));
}

// Each animat's path by its name: x, y and heading a tick.
std::map<std::string, std::vector<double>> Paths(const json& replay) {
  std::map<std::string, std::vector<double>> paths;
  for (const json& frame : replay.at("frames"))
    for (std::size_t k = 0; k < replay.at("animats").size(); ++k) {
      std::vector<double>& path = paths[replay["animats"][k]["name"].get<std::string>()];
      for (const char* member : {"x", "y", "h"})
        path.push_back(frame["animats"][k][member].get<double>());
    }
  return paths;
}

// The body-frame position in the first "Player Found" line of `trace`.
bool FoundAt(const std::string& trace, double& x, double& y) {
  const std::size_t at = trace.find("Player Found");
  if (at == std::string::npos) return false;
  float fx = 0, fy = 0;
  if (std::sscanf(trace.c_str() + at, "Player Found p=%*d .x=%f, .y=%f", &fx, &fy) != 2)
    return false;
  x = fx;
  y = fy;
  return true;
}

// The file lists its animats in order, with their names, kinds, colours and brains, a
// library found from the file's folder.
TEST(Animats, TheWorldFileNamesEachAnimatAndItsBrain) {
  TempDir dir;
  dir.Write("brains/libmine.so", "not loaded while reading");
  const std::string path = dir.Write(
      "w.xml", WorldOf({R"(<animat x="100" y="100"/>)",
                        R"(<animat name="b" kind="creature" colour="#123456" x="300" y="100"
                                   library="brains/libmine.so" module="Mine" directory="mine"/>)",
                        R"(<animat x="500" y="100" heading="90"/>)"}));
  const World w = LoadWorldFile(path, "w.xml", Kinds());
  ASSERT_EQ(w.animats.size(), 3u);
  EXPECT_EQ(w.animats[0].name, "animat 1");
  EXPECT_EQ(w.animats[0].kind, "animat");
  EXPECT_EQ(w.animats[0].brain, BrainSpec());
  EXPECT_EQ(w.animats[1].name, "b");
  EXPECT_EQ(w.animats[1].kind, "creature");
  EXPECT_EQ(w.animats[1].colour, "#123456");
  const BrainSpec mine{(dir.path() / "brains" / "libmine.so").lexically_normal().string(), "Mine",
                       (dir.path() / "mine").lexically_normal().string()};
  EXPECT_EQ(w.animats[1].brain, mine);
  EXPECT_EQ(w.animats[2].name, "animat 3");
  EXPECT_DOUBLE_EQ(w.animats[2].heading, 90);
}

// A bad animat element is one line that names the file, the element's line and what is
// wrong with it.
TEST(Animats, ABadAnimatIsNamedAtItsLine) {
  const std::string a = R"(<animat name="a" x="100" y="100"/>)";
  const struct {
    std::vector<std::string> animats;
    const char* where;
    const char* what;
  } cases[] = {
      {{a, R"(<animat x="300" y="100" library="nowhere.so"/>)"},
       "bad.xml:4:",
       "library 'nowhere.so' is no brain library"},
      {{a, R"(<animat x="300" y="100" kind="dragon"/>)"},
       "bad.xml:4:",
       "kind 'dragon' is not in zelk/Entity.xml"},
      {{a, R"(<animat name="b" x="120" y="110"/>)"},
       "bad.xml:4:",
       "<animat> 'b' starts overlapping <animat> 'a' (line 3)"},
      {{a, R"(<animat name="a" x="300" y="100"/>)"}, "bad.xml:4:", "a second <animat> named 'a'"},
      {{R"(<animat x="300" y="100" module="Mine"/>)"},
       "bad.xml:3:",
       "names a module or a directory but no library"},
  };
  const std::vector<std::string> kinds = Kinds();
  for (const auto& c : cases) {
    TempDir dir;
    const std::string text = WorldOf(c.animats);
    SCOPED_TRACE(text);
    try {
      LoadWorldFile(dir.Write("bad.xml", text), "bad.xml", kinds);
      ADD_FAILURE() << "no error";
    } catch (const WorldError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.where, 0), 0u) << message;
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// Each brain finds the other animat where it stands in its own body frame (x ahead, y to
// the left), and swapping the two in the file changes neither one's path: both sense the
// world as it stood before either moved.
TEST(Animats, EachSeesTheOtherAndTheOrderInTheFileChangesNoPath) {
  TempDir dir;
  dir.Write("we.xml", WorldOf({kWest, kEast}));
  dir.Write("ew.xml", WorldOf({kEast, kWest}));
  const json we = RunWorld(dir, "we.xml", "--in-process --quiet");
  const json ew = RunWorld(dir, "ew.xml", "--in-process --quiet");
  ASSERT_EQ(we["animats"].size(), 2u);
  EXPECT_EQ(we["animats"][0]["name"], "west");
  EXPECT_EQ(we["animats"][0]["kind"], "player");

  // East stands 200 ahead and 60 to the left of west; west, seen from east's heading of
  // 160 degrees, 167.42 ahead and 124.78 to the left.  Each is the other's entity by its
  // number among the animats (no player or item comes before them).
  const struct {
    std::size_t animat, other;
    double x, y;
  } sights[] = {{0, 1, 200, 60}, {1, 0, 167.418, 124.785}};
  for (const auto& s : sights) {
    const json& first = we["frames"][0]["animats"][s.animat];
    EXPECT_EQ(first["seen"], json::array({s.other}));
    double x = 0, y = 0;
    ASSERT_TRUE(FoundAt(first["trace"].get<std::string>(), x, y)) << first["trace"];
    EXPECT_NEAR(x, s.x, 0.01);
    EXPECT_NEAR(y, s.y, 0.01);
  }

  const auto paths = Paths(we);
  EXPECT_EQ(paths, Paths(ew));
  // Both fled: neither path stands still.
  for (const auto& [name, path] : paths) EXPECT_NE(path[0], path[path.size() - 3]) << name;
}

// Animats that name one library share it, each with a brain of its own; one that names
// none runs the command line's; the replay and the result say which is whose.
TEST(Animats, AnimatsNameTheirOwnBrains) {
  TempDir dir;
  const std::string quorl = std::string(R"(library=")") + ZELK_SIM_BRAIN + "\"";
  dir.Write("w.xml", WorldOf({R"(<animat name="q1" x="200" y="200" )" + quorl + "/>",
                              R"(<animat name="probe" x="500" y="500"/>)",
                              R"(<animat name="q2" x="800" y="800" )" + quorl + "/>"},
                             5));
  const json replay = RunWorld(
      dir, "w.xml", "--result res.jsonl --brain " ZELK_HOST_PROBE_LIBRARY " --module HostProbe");
  const json quorlBrain =
      json::parse(R"({"module":"QuorlBrain","label":"QuorlBrain","phases":true})");
  const json probe = json::parse(R"({"module":"HostProbe","label":"HostProbe","phases":false})");
  const json whose[] = {quorlBrain, probe, quorlBrain};
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(replay["animats"][k]["brain"], whose[k]) << k;
  const json result = json::parse(simtest::ReadFile((dir.path() / "res.jsonl").string()));
  ASSERT_EQ(result["brains"].size(), 2u) << result["brains"];
  EXPECT_EQ(result["brains"][0]["module"], "QuorlBrain");
  EXPECT_EQ(result["brains"][1]["module"], "HostProbe");
  std::vector<std::pair<std::string, int>> animats;
  for (const json& a : result["animats"])
    animats.emplace_back(a["name"].get<std::string>(), a["brain"].get<int>());
  const std::vector<std::pair<std::string, int>> brains{{"q1", 0}, {"probe", 1}, {"q2", 0}};
  EXPECT_EQ(animats, brains);
}

// The shipped herd gives the same replay in a worker and in this process, run after run;
// its trace lines come after their animats' names, one animat's alone as printed with
// --trace, and the summary has a line an animat and a total.
TEST(Animats, AHerdRunsTheSameInAWorkerAndInProcess) {
  TempDir dir;
  const std::string herd = ZELK_SIM_DATA "/worlds/herd.xml";
  simtest::Outcome worker, again, here, one;
  RunWorld(dir, herd, "", &worker);
  const std::string page = simtest::ReadFile((dir.path() / "r.html").string());
  RunWorld(dir, herd, "--quiet", &again);
  EXPECT_EQ(ExtractReplayJson(simtest::ReadFile((dir.path() / "r.html").string())),
            ExtractReplayJson(page));
  const json replay = RunWorld(dir, herd, "--in-process --quiet", &here);
  EXPECT_EQ(ExtractReplayJson(simtest::ReadFile((dir.path() / "r.html").string())),
            ExtractReplayJson(page));
  ASSERT_EQ(replay["animats"].size(), 7u);

  // Standard output: every line after its animat's name, each animat's lines as the
  // replay keeps them.
  std::map<std::string, std::string> traces, printed;
  for (const json& frame : replay["frames"])
    for (std::size_t k = 0; k < 7; ++k)
      traces[replay["animats"][k]["name"].get<std::string>()] +=
          frame["animats"][k]["trace"].get<std::string>();
  std::size_t from = 0;
  while (from < worker.out.size()) {
    const std::size_t end = worker.out.find('\n', from);
    const std::string line = worker.out.substr(from, end - from);
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    ASSERT_EQ(traces.count(line.substr(0, colon)), 1u) << line;
    printed[line.substr(0, colon)] += line.substr(colon + 2) + "\n";
    from = end + 1;
  }
  EXPECT_EQ(printed, traces);
  EXPECT_EQ(worker.out, here.out);
  EXPECT_NE(traces["moss"].find("Player Found"), std::string::npos);
  RunWorld(dir, herd, "--quiet --trace moss", &one);
  EXPECT_EQ(one.out, traces["moss"]);

  int summaries = 0;
  for (const json& a : replay["animats"])
    summaries += worker.err.find("zelk-sim: " + a["name"].get<std::string>() + ": 400 ticks") !=
                 std::string::npos;
  EXPECT_EQ(summaries, 7);
  EXPECT_NE(worker.err.find("zelk-sim: all: 400 ticks"), std::string::npos) << worker.err;
}

// A --trace that names no animat of the world is refused before the run.
TEST(Animats, ATraceOfNoAnimatIsRefused) {
  TempDir dir;
  const simtest::Outcome o = simtest::RunSim(dir.path().string(), "--world " ZELK_SIM_DATA
                                                                  "/worlds/herd.xml --trace wolf");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "zelk-sim: --trace wolf: the world has no animat of that name\n");
  EXPECT_EQ(o.out, "");
}

} // namespace
