// The annotation service: what a brain names and reports reaches the frames, the replay
// and its reader; what the host cannot take is one warning a kind; a brain that does not
// take the service runs as it did.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zelk/host.h>
#include <zelk/services/annotate.h>

#include "replay/recording.h"
#include "replay/replay.h"
#include "run/host.h"
#include "run/simulation.h"
#include "sim_support.h"
#include "support/temp_dir.h"
#include "world/body.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using zelk::services::debug::iAnnotate1;
using zelk::sim::Annotations;
using zelk::sim::Body;

iAnnotate1& Service(Body& body) {
  auto* service = dynamic_cast<iAnnotate1*>(body.Offer(iAnnotate1::kName));
  if (service == nullptr) throw std::runtime_error("the body offers no annotate1");
  return *service;
}

bool Gap(double v) { return std::isnan(v); }

// Names and reports wait for the next frame, those made before the first tick included;
// a value keeps its number, and the values then wait for the next tick's reports.
TEST(AnnotationService, WhatTheBrainNamesAndReportsGoesWithTheNextFrame) {
  zelk::sim::World world = simtest::OpenWorld();
  Body body(world);
  EXPECT_EQ(body.Offer("annotate1")->GetVersion(), iAnnotate1::kVersion);
  iAnnotate1& notes = Service(body);
  notes.NameStyle(3, "aim", "#112233");
  EXPECT_EQ(notes.NameValue("speed"), 0);
  EXPECT_EQ(notes.NameValue("turn"), 1);
  EXPECT_EQ(notes.NameValue("speed"), 0);
  notes.ReportValue(0, 1.5);
  notes.ReportValue(0, 2.5); // the later report of a tick stands
  Annotations first;
  body.TakeAnnotations(first);
  ASSERT_EQ(first.styles.size(), 1u);
  EXPECT_EQ(first.styles[0].code, 3);
  EXPECT_EQ(first.styles[0].name, "aim");
  EXPECT_EQ(first.styles[0].colour, "#112233");
  EXPECT_EQ(first.names, (std::vector<std::string>{"speed", "turn"}));
  ASSERT_EQ(first.values.size(), 2u);
  EXPECT_EQ(first.values[0], 2.5);
  EXPECT_TRUE(Gap(first.values[1]));

  notes.ReportValue(1, -4);
  notes.NameStyle(3, "aim again", nullptr);
  Annotations second;
  body.TakeAnnotations(second);
  ASSERT_EQ(second.styles.size(), 1u);
  EXPECT_EQ(second.styles[0].name, "aim again");
  EXPECT_EQ(second.styles[0].colour, "");
  EXPECT_TRUE(second.names.empty());
  ASSERT_EQ(second.values.size(), 2u);
  EXPECT_TRUE(Gap(second.values[0]));
  EXPECT_EQ(second.values[1], -4);

  Annotations third;
  body.TakeAnnotations(third);
  EXPECT_TRUE(third.styles.empty());
  ASSERT_EQ(third.values.size(), 2u);
  EXPECT_TRUE(Gap(third.values[0]) && Gap(third.values[1]));
}

// Each call that the host cannot take changes nothing (or, for a colour, keeps the name
// without it) and is one warning however often it comes.
TEST(AnnotationService, WhatTheHostCannotTakeIsOneWarningAKind) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string longest(100, 'v'), tooLong(101, 'v');
  const struct Case {
    const char* what;
    std::function<void(iAnnotate1&)> call;
    Body::Refusal kind;
    std::string warning;
  } cases[] = {
      {"an empty value name", [](iAnnotate1& n) { EXPECT_EQ(n.NameValue(""), -1); },
       Body::Refusal::kValueName, "NameValue(\"\"): the name is empty"},
      {"a null value name", [](iAnnotate1& n) { EXPECT_EQ(n.NameValue(nullptr), -1); },
       Body::Refusal::kValueName, "NameValue(null): the name is null"},
      {"a value name too long", [&](iAnnotate1& n) { EXPECT_EQ(n.NameValue(tooLong.c_str()), -1); },
       Body::Refusal::kValueName,
       "NameValue(\"" + std::string(48, 'v') +
           "... (101 bytes)\"): the name is longer than the 100 bytes that the host keeps"},
      {"a value too many",
       [&](iAnnotate1& n) {
         for (int i = 1; i < 64; ++i) EXPECT_EQ(n.NameValue(std::to_string(i).c_str()), i);
         EXPECT_EQ(n.NameValue("one more"), -1);
         EXPECT_EQ(n.NameValue(longest.c_str()), 0); // a name known already is still known
       },
       Body::Refusal::kValueName, "NameValue(\"one more\") names a value more than the 64"},
      {"a value never named", [](iAnnotate1& n) { n.ReportValue(1, 2); },
       Body::Refusal::kValueReport, "ReportValue(1, 2) reports a value never named"},
      {"a refused name's number", [](iAnnotate1& n) { n.ReportValue(-1, 2); },
       Body::Refusal::kValueReport, "ReportValue(-1, 2) reports a value never named"},
      {"a number that is not finite", [&](iAnnotate1& n) { n.ReportValue(0, kNaN); },
       Body::Refusal::kValueNumber, ") reports a number that is not finite"},
      {"an infinite number", [](iAnnotate1& n) { n.ReportValue(0, -HUGE_VAL); },
       Body::Refusal::kValueNumber, "ReportValue(0, -inf) reports a number that is not finite"},
      {"an empty style name", [](iAnnotate1& n) { n.NameStyle(1, "", "#000000"); },
       Body::Refusal::kStyleName, "NameStyle(1, \"\"): the name is empty"},
      {"a style too many",
       [](iAnnotate1& n) {
         for (int s = 0; s < 256; ++s) n.NameStyle(s, "s", nullptr);
         n.NameStyle(-1, "one more", nullptr);
         n.NameStyle(255, "renamed", nullptr); // a style named already may be named again
       },
       Body::Refusal::kStyleName, "NameStyle(-1, \"one more\") names a style more than the 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelk::sim::World world = simtest::OpenWorld();
    Body body(world);
    iAnnotate1& notes = Service(body);
    EXPECT_EQ(notes.NameValue(longest.c_str()), 0);
    Annotations before;
    body.TakeAnnotations(before);
    testing::internal::CaptureStderr();
    c.call(notes);
    c.call(notes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(simtest::CountLines(err), 1) << err;
    EXPECT_EQ(err.rfind("Warning: before the first tick: the brain's ", 0), 0u) << err;
    EXPECT_THAT(err, HasSubstr(c.warning));
    EXPECT_THAT(err, HasSubstr("; the host ignores such calls (said once a run)\n"));
    EXPECT_GE(body.Refused(c.kind), 2);
    Annotations after;
    body.TakeAnnotations(after);
    EXPECT_TRUE(Gap(after.values[0])) << "nothing reported";
    for (const zelk::sim::DebugStyle& s : after.styles) EXPECT_NE(s.name, "one more");
  }

  // A colour that is none leaves the colour to the host and keeps the name.
  zelk::sim::World world = simtest::OpenWorld();
  Body body(world);
  testing::internal::CaptureStderr();
  Service(body).NameStyle(4, "aim", "red");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: before the first tick: the brain's NameStyle(4, \"aim\") gives \"red\", "
            "which is no colour like #d55e00; the host keeps the name and picks the colour (said "
            "once a run)\n");
  Annotations named;
  body.TakeAnnotations(named);
  ASSERT_EQ(named.styles.size(), 1u);
  EXPECT_EQ(named.styles[0].name, "aim");
  EXPECT_EQ(named.styles[0].colour, "");
}

// The whole program: the brain's style names and its values come back from the replay,
// each value on the ticks it was reported, alike from the supervised worker and from a
// run in process; --check says that the brain takes the service.
TEST(AnnotationService, TheReplayKeepsTheBrainsStylesAndValues) {
  TempDir dir;
  const std::string brain = "--brain " ZELK_ANNOTATING_BRAIN_LIBRARY " --ticks 12 --quiet ";
  simtest::Outcome run = simtest::RunSim(dir.path().string(), brain + "--replay worker.html");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, testing::Not(HasSubstr("annotate1")));
  const std::string page = simtest::ReadFile((dir.path() / "worker.html").string());
  const json replay = zelk::sim::DecodeReplay(page);
  EXPECT_EQ(replay["brain"]["styles"],
            json::parse(R"([{"code":0,"name":"heading","colour":"#cc79a7"},
                                                        {"code":2,"name":"beside"}])"));
  const json& frames = replay["frames"];
  ASSERT_EQ(frames.size(), 12u);
  for (int t = 0; t < 12; ++t) {
    json expected = {{"tick", t * 0.5}};
    if (t > 4 && t % 2 == 1) expected["odd ticks"] = -t;
    EXPECT_EQ(frames[t]["values"], expected) << "tick " << t;
  }

  run = simtest::RunSim(dir.path().string(), brain + "--in-process --replay in-process.html");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      zelk::sim::ExtractReplayJson(simtest::ReadFile((dir.path() / "in-process.html").string())),
      zelk::sim::ExtractReplayJson(page));

  run = simtest::RunSim(dir.path().string(), brain + "--check");
  EXPECT_THAT(run.out, HasSubstr("\nhost service accepted: annotate1 v1\n"));
  run = simtest::RunSim(dir.path().string(), "--brain " ZELK_SKETCH_BRAIN_LIBRARY " --check");
  EXPECT_THAT(run.out, testing::Not(HasSubstr("host service")));
}

// In a world of several animats each brain's styles and values are its own animat's: here
// the second animat's brain annotates, the first's does not.
TEST(AnnotationService, EachAnimatsBrainNamesAndReportsItsOwn) {
  TempDir dir;
  dir.Write("two.xml", R"(<world name="two" ticks="6">
  <arena width="1000" depth="600" wall="16"/>
  <animat name="plain" x="200" y="300" library=")" ZELK_SKETCH_BRAIN_LIBRARY
                       R"(" module="Sketcher"/>
  <animat name="noted" x="700" y="300" library=")" ZELK_ANNOTATING_BRAIN_LIBRARY
                       R"(" module="Annotator"/>
</world>)");
  const simtest::Outcome run =
      simtest::RunSim(dir.path().string(), "--world two.xml --quiet --replay two.html");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = simtest::ReadFile((dir.path() / "two.html").string());
  const json raw = json::parse(zelk::sim::ExtractReplayJson(page));
  ASSERT_EQ(raw["values"].size(), 2u);
  for (const json& v : raw["values"]) EXPECT_EQ(v["animat"], 1) << v.dump();
  const json replay = zelk::sim::DecodeReplay(page);
  EXPECT_FALSE(replay["brain"].contains("styles")); // the first animat's
  EXPECT_FALSE(replay["animats"][0]["brain"].contains("styles"));
  EXPECT_EQ(replay["animats"][1]["brain"]["styles"].size(), 2u);
  const json& frames = replay["frames"];
  ASSERT_EQ(frames.size(), 6u);
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(frames[t]["values"], json::object()) << "tick " << t;
    EXPECT_EQ(frames[t]["animats"][0]["values"], json::object()) << "tick " << t;
    json expected = {{"tick", t * 0.5}};
    if (t == 5) expected["odd ticks"] = -5;
    EXPECT_EQ(frames[t]["animats"][1]["values"], expected) << "tick " << t;
    // Each tick's lines are its own animat's, whether its brain printed through std::cout
    // (the sketcher) or printf (the annotator).
    EXPECT_EQ(frames[t]["animats"][0]["trace"], "Sketcher: tick " + std::to_string(t) + "\n");
    EXPECT_EQ(frames[t]["animats"][1]["trace"], "Annotator: tick " + std::to_string(t) + "\n");
  }
}

// A growing run (the live view's): the messages of its new ticks, joined, give each
// value's column as the whole replay has it, and the brain's style names as they stand.
TEST(AnnotationService, TheMessagesOfAGrowingRunAddUpToItsValues) {
  zelk::sim::Recording recording(0);
  recording.Start(zelk::sim::RunStart{{{"animat", "Annotator", "Annotator", false}}});
  auto add = [&](int from, int to) {
    for (int t = from; t < to; ++t) {
      zelk::sim::Frame f;
      f.tick = t;
      f.animats.resize(1);
      Annotations& notes = f.animats[0].notes;
      if (t == 0) notes.names = {"speed"};
      if (t == 3) notes.names = {"late"};
      if (t == 3) notes.styles = {zelk::sim::DebugStyle{1, "aim", "#123456"}};
      notes.values = {t * 1.5};
      if (t >= 3) notes.values.push_back(t % 2 ? -t : std::nan(""));
      recording.Add(f);
    }
  };
  zelk::sim::ReplayPosition had;
  std::vector<json> messages;
  for (auto [from, to] : {std::pair{0, 2}, std::pair{2, 5}, std::pair{5, 9}}) {
    add(from, to);
    messages.push_back(zelk::sim::ReplayGrowth(recording, had));
    had = zelk::sim::PositionOf(recording);
  }
  zelk::sim::World world = simtest::OpenWorld();
  const json whole = json::parse(zelk::sim::ReplayJson(world, recording));
  json joined = json::array();
  for (const json& m : messages) {
    for (std::size_t i = 0; i < m.value("values", json::array()).size(); ++i) {
      const json& v = m["values"][i];
      if (i == joined.size()) {
        EXPECT_EQ(v["at"], 0);
        joined.push_back({{"name", v["name"]}, {"from", v["from"]}, {"column", ""}});
      }
      EXPECT_EQ(v["at"], joined[i]["column"].get<std::string>().size());
      joined[i]["column"] = joined[i]["column"].get<std::string>() + v["column"].get<std::string>();
    }
  }
  EXPECT_EQ(joined, whole["values"]);
  EXPECT_FALSE(messages[0].contains("styles"));
  EXPECT_EQ(messages[2]["styles"],
            json::parse(R"([[{"code":1,"name":"aim","colour":"#123456"}]])"));
}

// A brain that does not take the service: offered it or not, its replay is the same, byte
// for byte, and it holds neither the brain's styles nor values.
TEST(AnnotationService, ABrainWithoutItKeepsItsReplayBytes) {
  zelk::EnterDataDirectory(ZELK_SIM_DATA);
  auto replay = [](bool offered) {
    zelk::sim::World world = simtest::OpenWorld();
    zelk::sim::Recording recording(world.players.size());
    zelk::sim::Simulation sim(std::move(world), {&recording}, true, false);
    zelk::sim::HostArchitecture parent;
    zelk::HostedComponent brain(ZELK_SKETCH_BRAIN_LIBRARY, "Sketcher");
    brain.Init("", &parent);
    testing::internal::CaptureStderr();
    if (offered) {
      zelk::sim::ConnectBody(brain, sim.body);
    } else {
      brain.Import(zelk::sim::BodyOffers(sim.body));
      brain.ExportExecute();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(simtest::CountLines(err), 3) << err; // "physics", "space", "visual"
    for (int t = 0; t < 20; ++t) sim.Tick(brain);
    brain.Shutdown();
    return zelk::sim::ReplayJson(sim.world, recording);
  };
  const std::string offered = replay(true);
  EXPECT_EQ(offered, replay(false));
  const json run = json::parse(offered);
  EXPECT_FALSE(run["brain"].contains("styles"));
  EXPECT_FALSE(run.contains("values"));
}

} // namespace
