// The sweep's arithmetic and its files, without running anything: the statistics of a
// metric over runs, the sequential sign test, seed lists, result lines read back,
// scenario files and their expectations judged against fixed runs.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "batch/determinism.h"
#include "batch/grid.h"
#include "batch/report.h"
#include "batch/result_set.h"
#include "batch/scenario.h"
#include "batch/statistics.h"
#include "batch/sweep.h"
#include "world/world_file.h"
#include "world/world_xml.h"

namespace zelk { namespace sim { namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ends in a slash, so a test appends a bare file name to it.
const std::string kFixtures = std::string(ZELK_TEST_FIXTURES) + "/sweep/";

TEST(SweepStatistics, MeanSpreadIntervalAndExtremesWithTheirSeeds) {
  // Mean 5, sample deviation sqrt(32/7); t(0.975, 7) = 2.364624.
  const std::vector<Sample> samples{{2, 10}, {4, 11}, {4, 12}, {4, 13},
                                    {5, 14}, {5, 15}, {7, 16}, {9, 17}};
  // The values add up to 40, so the mean of eight is 5. The squared deviations 9+1+1+1+0+0+4+16
  // make 32, divided by n - 1 = 7 for a sample.
  const Description d = Describe(samples);
  EXPECT_EQ(d.n, 8u);
  EXPECT_DOUBLE_EQ(d.mean, 5);
  EXPECT_NEAR(d.sd, std::sqrt(32.0 / 7), 1e-12);
  // Half the width of the 95% interval is t * sd / sqrt(n), here about 2.3646 * 2.1381 / 2.8284 =
  // 1.7875, so the bounds lie near 3.21 and 6.79.
  const double half = 2.364624251592785 * std::sqrt(32.0 / 7) / std::sqrt(8.0);
  EXPECT_NEAR(d.low, 5 - half, 1e-9);
  EXPECT_NEAR(d.high, 5 + half, 1e-9);
  // Each extreme occurs once among the samples, so its seed is unambiguous: 2 came from seed 10
  // and 9 from seed 17.
  EXPECT_EQ(d.min, 2);
  EXPECT_EQ(d.minSeed, 10u);
  EXPECT_EQ(d.max, 9);
  EXPECT_EQ(d.maxSeed, 17u);
  // One run has no spread, none has no mean: both show as "-".
  EXPECT_TRUE(std::isnan(Describe({{3, 1}}).sd));
  EXPECT_EQ(FormatNumber(Describe({}).mean), "-");
}

TEST(SweepStatistics, WilsonIntervalOfAShareStaysWithinZeroAndOne) {
  // The square of the normal quantile for 95%, about 3.8415. Wilson's bounds at the ends reduce to
  // it: 0 of 20 gives 0 to 3.8415 / 23.8415 = 0.161, and 20 of 20 the mirror image, 0.839 to 1.
  const double z2 = 1.959963984540054 * 1.959963984540054;
  const Share none = DescribeShare(0, 20), all = DescribeShare(20, 20);
  // Compared exactly, as is the 1 below: the closed ends must not be left a rounding error outside
  // or inside the range.
  EXPECT_EQ(none.low, 0);
  EXPECT_NEAR(none.high, z2 / (20 + z2), 1e-12);
  EXPECT_NEAR(all.low, 20 / (20 + z2), 1e-12);
  EXPECT_EQ(all.high, 1);
  const Share most = DescribeShare(195, 200);
  EXPECT_DOUBLE_EQ(most.share, 0.975);
  EXPECT_LT(most.low, 0.975);
  EXPECT_GT(most.high, 0.975);
}

TEST(SweepStatistics, SignTestDecidesEachWayAndPassesOverTies) {
  // Each higher pair adds ln 1.5 towards ln 19: the eighth decides.
  SignTest higher(0.05, 0.05, 0.75);
  // Seven steps of ln 1.5 = 0.405 reach 2.838, still short of ln 19 = 2.944; the eighth makes
  // 3.244. A positive difference speaks for the second brain.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(higher.Add(1), SignTest::Verdict::kUndecided);
  // The deciding pair is smaller than the others on purpose of the rule: a pair counts by its
  // sign, not its size.
  EXPECT_EQ(higher.Add(0.5), SignTest::Verdict::kSecondHigher);
  SignTest lower(0.05, 0.05, 0.75);
  for (int i = 0; i < 8; ++i) lower.Add(-2);
  EXPECT_EQ(lower.Current(), SignTest::Verdict::kFirstHigher);
  // Ties tell nothing; pairs that go either way as often end as alike.
  SignTest ties(0.05, 0.05, 0.75);
  for (int i = 0; i < 100; ++i) ties.Add(0);
  EXPECT_EQ(ties.Current(), SignTest::Verdict::kUndecided);
  SignTest mixed(0.05, 0.05, 0.75);
  // A pair each way moves either sum by ln 1.5 + ln 0.5 = -0.288, so by Wald's bounds -ln 19 is
  // passed after 11 of each, 22 differences, well within the 40. The loop stops at the first
  // verdict, so nothing is added after it.
  for (int i = 0; i < 40 && mixed.Current() == SignTest::Verdict::kUndecided; ++i)
    mixed.Add(i % 2 ? 1 : -1);
  EXPECT_EQ(mixed.Current(), SignTest::Verdict::kAlike);
  EXPECT_EQ(mixed.Describe(), "Wald's sign test: alpha 0.05 each way, beta 0.05 at p = 0.75");
  // At p = 0.5 the step ln(p / 0.5) would be zero, so no number of pairs could ever decide.
  EXPECT_THROW(SignTest(0.05, 0.05, 0.5), std::invalid_argument);
}

TEST(SweepSeeds, ListsAndRangesInTheirOrderEachOnce) {
  // Ranges include both ends, and the order written is kept rather than sorted. The single 2 is
  // dropped because 1-3 has already given it.
  EXPECT_THAT(ParseSeedList("7,1-3,2,5"), ElementsAre(7u, 1u, 2u, 3u, 5u));
  EXPECT_THAT(ParseSeedList("0"), ElementsAre(0u));
  // Besides bad syntax, this refuses a range that runs downwards, a number too large for 64 bits
  // (twenty digits of 9), and a well-formed range that is merely too long.
  for (const char* bad :
       {"", "a", "3-1", "1-", ",", "1,,2", "-3", "99999999999999999999", "1-20000000"})
    EXPECT_THROW(ParseSeedList(bad), SweepError) << bad;
}

TEST(SweepSeeds, JobsGroupSeedsForOneProcessEach) {
  SweepPlan plan;
  plan.seeds = {1, 2, 3, 4, 5, 9, 10, 12};
  // By default each seed is a group of its own, written as a bare number.
  EXPECT_THAT(SeedGroups(plan), ElementsAre("1", "2", "3", "4", "5", "9", "10", "12"));
  plan.perJob = 2;
  // Once groups may hold more than one seed, each is written as a range, even a lone seed as 5-5.
  // A gap ends a group early: joining 5 and 9 would also run 6 to 8, and 10-12 would add seed 11.
  EXPECT_THAT(SeedGroups(plan), ElementsAre("1-2", "3-4", "5-5", "9-10", "12-12"));
  plan.perJob = 4;
  EXPECT_THAT(SeedGroups(plan), ElementsAre("1-4", "5-5", "9-10", "12-12"));
}

TEST(SweepResults, ReadsTheLinesBySeedAndPassesOverOthers) {
  const std::vector<RunRecord> runs = ReadResultFile(kFixtures + "runs.jsonl");
  // Stops the test here if the count is wrong, since the lines below index the records directly.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].seed, 1u); // sorted by seed
  double value = 0;
  // False means that the run has no such value, which is kept apart from a measured zero.
  EXPECT_FALSE(MetricValue(runs[0], "animat.first_detection", value)); // null: no player seen
  EXPECT_FALSE(MetricValue(runs[0], "animat.flee_latency.max", value));
  ASSERT_TRUE(MetricValue(runs[1], "animat.flee_latency.missed", value));
  EXPECT_EQ(value, 1); // the run crashed before the flee began
  // Completion is read as a number, 1 or 0, so that it can be averaged and judged like the other
  // metrics.
  ASSERT_TRUE(MetricValue(runs[1], "completed", value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(MetricValue(runs[2], "animat.flee_latency.max", value));
  EXPECT_EQ(value, 5);
  ASSERT_TRUE(MetricValue(runs[2], "animat.phase_ticks.flee", value));
  EXPECT_EQ(value, 80);
  const std::string table = SummaryTable(runs);
  EXPECT_THAT(table, HasSubstr("animat.collisions"));
  EXPECT_THAT(table, HasSubstr("0 (seed 1)")); // the fewest collisions
  EXPECT_THAT(table, HasSubstr("9 (seed 2)")); // the most
}

TEST(SweepResults, ALaterLineOfASeedReplacesTheEarlierAndDamageNamesItsLine) {
  const std::string head = std::string(kResultLineStart);
  const std::string tail =
      ",\"ticks\":1,\"us_per_tick\":1,\"end\":{\"how\":\"completed\"},\"animats\":[]}";
  // Four lines: a whole result for seed 5, noise, a second result for seed 5 with 2 ticks, and one
  // for seed 6 cut off in the middle. The substr(10) drops the ten characters of the first ticks
  // field from the tail, so that ticks is not given twice.
  const std::string text = head + ",\"seed\":5" + tail + "\nnoise\n" + head +
                           ",\"seed\":5,\"ticks\":2" + tail.substr(10) + "\n" + head +
                           ",\"seed\":6,\"tic";
  // Without a list to collect damage, the broken line throws. Its number is 4, so the noise line
  // is counted though it is passed over.
  EXPECT_THAT([&] { ParseResultLines(text, "r.jsonl"); },
              ::testing::ThrowsMessage<ResultError>(HasSubstr("r.jsonl:4: ")));
  std::vector<std::string> damaged;
  // With a list given, the damaged line is reported there and the readable ones are still
  // returned. Seed 5 keeps the values of its later line, 2 ticks.
  const std::vector<RunRecord> runs = ParseResultLines(text, "r.jsonl", &damaged);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].metrics.at("ticks"), 2);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_THAT(damaged[0], HasSubstr("r.jsonl:4: "));
}

TEST(SweepComparison, ABrainAgainstItselfDiffersInNothing) {
  const std::vector<RunRecord> runs = ReadResultFile(kFixtures + "runs.jsonl");
  std::size_t pairs = 0;
  const std::string table = ComparisonTable(runs, runs, pairs);
  // Pairs are formed by seed, and the count comes back through the last argument.
  EXPECT_EQ(pairs, 4u);
  EXPECT_THAT(table, HasSubstr("no difference"));
  EXPECT_THAT(table, ::testing::Not(HasSubstr("B higher")));
  EXPECT_THAT(table, ::testing::Not(HasSubstr("B lower")));
  std::vector<RunRecord> more = runs;
  // Odd seeds gain 2 collisions and even seeds 1, so the differences, second minus first, are 2,
  // 1, 2, 1 in seed order.
  for (RunRecord& run : more) run.animats[0].metrics["collisions"] += 1 + double(run.seed % 2);
  EXPECT_THAT(PairedDifferences(runs, more, "animat.collisions"), ElementsAre(2, 1, 2, 1));
  EXPECT_THAT(ComparisonTable(runs, more, pairs), HasSubstr("B higher"));
}

TEST(SweepScenario, ExpectationsJudgedWithTheirValuesAndFailedSeeds) {
  const Scenario scenario = LoadScenarioFile(kFixtures + "flees.xml");
  const std::vector<RunRecord> runs = ReadResultFile(kFixtures + "runs.jsonl");
  // The cases below are matched to the expectations by position, so the count must agree before
  // either is indexed.
  ASSERT_EQ(scenario.expectations.size(), 5u);
  EXPECT_THAT(scenario.seeds, ElementsAre(1u, 2u, 3u, 4u));
  // Passing and failed seeds are separate answers: an expectation that asks for a share of the
  // seeds can pass and still list those that missed it. With 3 of 4 the share is exactly 75%,
  // which meets "at least 75%". A seed without a value for the metric counts as failed, and a mean
  // names no seeds.
  struct Case {
    bool passed;
    std::vector<uint64_t> failed;
    const char* text;
  };
  const std::vector<Case> cases{
      // seed 2's flee never began, seed 3's second came 5 ticks late.
      {false, {2, 3}, "each flee_latency <= 3 in every seed: 50% (2 of 4, 95% CI"},
      {true, {2}, "each collisions <= 5 in at least 75% of seeds: 75% (3 of 4"},
      {true, {}, "mean travelled >= 600 and <= 700: 675 (95% CI"},
      {false, {1}, "each animat.first_detection >= 0 in every seed"}, // seed 1 saw nobody
      {true, {2}, "each completed >= 1 in at least 50% of seeds: 75%"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome outcome = Evaluate(scenario.expectations[i], runs);
    EXPECT_EQ(outcome.passed, cases[i].passed) << outcome.text;
    EXPECT_EQ(outcome.failedSeeds, cases[i].failed) << outcome.text;
    EXPECT_THAT(outcome.text, HasSubstr(cases[i].text));
  }
}

TEST(SweepScenario, MistakesNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message starts with the line number, to be joined straight onto the path. The last case
  // is XML cut short, where just the position is checked and the parser's wording is left open.
  const std::vector<Case> cases{
      {"<scenario seeds='1-3'>\n<each metric='colisions' at-most='1'/></scenario>",
       ":2: <each> metric=\"colisions\" is not a metric of the result lines"},
      {"<scenario>\n<each metric='flees' at-most='1'/></scenario>",
       ":1: <scenario> needs the attribute 'seeds'"},
      {"<scenario seeds='5-1'><each metric='flees' at-most='1'/></scenario>",
       ":1: <scenario> \"5-1\""},
      {"<scenario seeds='1'>\n\n<mean metric='flees' at-least='x'/></scenario>",
       ":3: <mean> at-least=\"x\" is not a number"},
      {"<scenario seeds='1'>\n<mean metric='flees'/></scenario>",
       ":2: <mean> needs at-least or at-most"},
      {"<scenario seeds='1'>\n<each metric='flees' at-most='1' share='2'/></scenario>",
       ":2: <each> share must lie above 0"},
      {"<scenario seeds='1'>\n<each metric='ticks' animat='a' at-most='1'/></scenario>",
       ":2: <each> metric=\"ticks\" is the run's own"},
      {"<scenario seeds='1'>\n<wolrd file='w.xml'/></scenario>",
       ":2: <wolrd> is not an element of a scenario"},
      {"<scenario seeds='1'>\n<world fil='w.xml'/></scenario>",
       ":2: <world> has no attribute 'fil'"},
      {"<scenario seeds='1'/>", ":1: <scenario> expects nothing"},
      {"<world seeds='1'/>", ":1: the root element is <world>, not <scenario>"},
      {"<scenario seeds='1'>\n<each", ":2: "},
  };
  const TempDir scratch;
  const std::string path = (scratch.path() / "bad_scenario.xml").string();
  for (const Case& c : cases) {
    // Each case overwrites the same file. It must be closed before loading, or the text could
    // still sit in the stream's buffer.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(c.text, file);
    std::fclose(file);
    // Path and message are matched as one piece, so the line number has to follow the file's name
    // directly.
    EXPECT_THAT([&] { LoadScenarioFile(path); },
                ::testing::ThrowsMessage<WorldError>(HasSubstr(path + c.message)))
        << c.text;
  }
}

TEST(SweepScenario, PathsAreTakenFromTheScenarioFolder) {
  const TempDir scratch;
  const std::string path = (scratch.path() / "paths_scenario.xml").string();
  // An absolute path stays as it is, a relative one is taken from the file's folder.
  const std::filesystem::path folder = std::filesystem::absolute(scratch.path());
  // Built from an absolute folder, so the test covers the absolute case whatever form the scratch
  // path has. It is normalised because it is compared as text.
  const std::string library = (folder / "elsewhere" / "lib.so").lexically_normal().string();
  const std::string text =
      "<scenario seeds='1' ticks='50'><world file='worlds/w.xml'/><brain library='" + library +
      "' module='M'/><each metric='flees' at-least='0'/></scenario>";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
  const Scenario s = LoadScenarioFile(path);
  // The world file is not created here, so loading the scenario works out the path without needing
  // the file to exist.
  EXPECT_EQ(s.worldFile, (scratch.path() / "worlds" / "w.xml").lexically_normal().string());
  EXPECT_EQ(s.brain, library);
  EXPECT_EQ(s.ticks, 50);
}

// A file of the test's own, written whole.
void WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves this function alone, not the test that called it; the macro also
  // requires a void return type.
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

TEST(SweepGrid, EveryCombinationOfTheRangesIsAWorldOfItsOwn) {
  const TempDir scratch;
  const std::string folder = (scratch.path() / "grid_worlds").string();
  const std::string world = (scratch.path() / "grid_world.xml").string();
  // The player's name needs escaping when written again.
  WriteText(world,
            "<world name='g'><arena width='1000' depth='1000'/>"
            "<animat x='100..400' y='500' heading='-90..90'/>"
            "<player name='a &amp; &quot;b&quot;'><waypoint x='50' y='10..20'/></player></world>");
  // Three ranges cut into three parts each make 3 * 3 * 3 = 27 worlds. The ranges are numbered in
  // the order they stand in the file: x, heading, then the waypoint's y.
  const Grid grid = WriteGrid(world, 3, folder);
  ASSERT_EQ(grid.ranges.size(), 3u);
  EXPECT_EQ(grid.ranges[0], "<animat> x (line 1): 100..400");
  ASSERT_EQ(grid.points.size(), 27u);
  // The middles of three equal parts; the first range turns fastest.
  using ::testing::DoubleNear;
  // x from 100 to 400 has parts of 100 with middles 150, 250, 350; the heading gives -60, 0, 60; y
  // from 10 to 20 gives 35/3, 15, 55/3. A point's index is i + 3j + 9k, so index 3 is the first to
  // move the heading and 26 takes the last middle of each. The thirds are not exact in binary,
  // hence DoubleNear.
  EXPECT_THAT(grid.points[0].values, ElementsAre(150, -60, DoubleNear(35.0 / 3, 1e-9)));
  EXPECT_THAT(grid.points[1].values, ElementsAre(250, -60, DoubleNear(35.0 / 3, 1e-9)));
  EXPECT_THAT(grid.points[3].values, ElementsAre(150, 0, DoubleNear(35.0 / 3, 1e-9)));
  EXPECT_THAT(grid.points[26].values, ElementsAre(350, 60, DoubleNear(55.0 / 3, 1e-9)));
  // Each file is a world that the world reader takes, with the point's numbers in it.
  const World last = LoadWorldFile(grid.points[26].file, "last", {});
  EXPECT_EQ(last.animats[0].position.x, 350);
  EXPECT_EQ(last.animats[0].heading, 60);
  ASSERT_EQ(last.players.size(), 1u);
  EXPECT_EQ(last.players[0].name, "a & \"b\"");
  // The file keeps the number to within 1e-9, while the table below rounds it to 18.3333 for
  // reading.
  EXPECT_NEAR(last.players[0].route[0].y, 55.0 / 3, 1e-9);
  // File names count from 1, so the point at index 26 is 0027.xml.
  EXPECT_THAT(GridTable(grid), HasSubstr("0027.xml  [1] 350  [2] 60  [3] 18.3333\n"));
  // Cleared so that the check at the end of the test can tell whether the refused grids below
  // created the folder.
  std::filesystem::remove_all(folder);

  WriteText(world, "<world><arena width='100' depth='100'/><animat x='5' y='5'/></world>");
  EXPECT_THAT([&] { WriteGrid(world, 3, folder); },
              ::testing::ThrowsMessage<WorldError>(HasSubstr(world + ": the world has no ranges")));
  // Two ranges on the animat and two on each of four items make ten, and 3^10 = 59049 is over the
  // limit of 10000.
  std::string many = "<world><arena width='100' depth='100'/><animat x='5..6' y='5..6'/>";
  for (int i = 0; i < 4; ++i) many += "<item kind='health' x='1..9' y='1..9'/>";
  WriteText(world, many + "</world>");
  EXPECT_THAT([&] { WriteGrid(world, 3, folder); },
              ::testing::ThrowsMessage<WorldError>(HasSubstr("make more than 10000 worlds")));
  // Both refusals must come before anything is written, leaving no folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The runs of one seed in several processes, by their frames' digests (16 digits a
// tick, the end's last): the first tick at which any differs from the first.
TEST(SweepDeterminism, TheFirstTickAtWhichASeedsRunsDiffer) {
  // Turns each letter into one tick's digest of 16 equal characters, so "abcE" stands for ticks 0
  // to 2 and the end state E.
  const auto digests = [](const std::string& ticks) {
    std::string text;
    for (char c : ticks) text += std::string(16, c);
    return text;
  };
  const auto run = [&digests](uint64_t seed, const std::string& ticks) {
    RunRecord record;
    record.seed = seed;
    record.frames = digests(ticks);
    return record;
  };
  const std::vector<RunRecord> every{
      run(1, "abcE"),  run(1, "abcE"),                   // the same
      run(2, "abcE"),  run(2, "abxE"),                   // differ at tick 2
      run(3, "abcdE"), run(3, "abcdE"), run(3, "axcdE"), // a third line differs sooner
      run(4, "abcE"),  run(4, "abE"),                    // one ended after tick 1
      run(5, "abcE"),  run(5, "abcF")};                  // ended otherwise after tick 2
  // One entry for each seed whose runs differ, holding the earliest tick at fault. Seed 3 gives 1,
  // from its third run, although its first two agree; seed 4 gives 2, where the end of the shorter
  // run meets tick c of the longer. Seed 1 is left out.
  const std::vector<RunDifference> differences = Differences(every);
  std::vector<std::pair<uint64_t, long>> found;
  for (const RunDifference& d : differences) found.emplace_back(d.seed, d.tick);
  EXPECT_THAT(found, ElementsAre(std::make_pair(2u, 2L), std::make_pair(3u, 1L),
                                 std::make_pair(4u, 2L), std::make_pair(5u, 3L)));
  // Equal digests give -1, since 0 is a real tick.
  EXPECT_EQ(FirstDifference(digests("abE"), digests("abE")), -1);
  EXPECT_THAT(
      [&] {
        // A record with empty frames is an error rather than a run that ended at once, which would
        // show up as a false difference.
        Differences({run(6, "aE"), RunRecord{6, "", "", "", {}, {}}});
      },
      ::testing::ThrowsMessage<SweepError>(HasSubstr("seed 6: a result line without")));
  // The lines of one seed twice are kept apart only when asked to.
  const std::string line = R"({"format":"zelk-result 1","seed":7,"ticks":1,"us_per_tick":1,)"
                           R"("end":{"how":"completed"},"animats":[],"frames":")" +
                           digests("aE") + "\"}\n";
  EXPECT_EQ(ParseResultLines(line + line, "t").size(), 1u);
  // The null damage list keeps broken lines throwing; the final true keeps repeated seeds, which
  // the comparison of processes needs because its runs share a seed.
  const std::vector<RunRecord> both = ParseResultLines(line + line, "t", nullptr, true);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].frames, digests("aE"));
}

// Each point's table holds that point's runs alone, under the point's legend line.
TEST(SweepGrid, EachPointHasATableOfItsOwnRuns) {
  Grid grid;
  grid.points = {{"/g/0001.xml", {150}}, {"/g/0002.xml", {250}}};
  const auto run = [](const char* world, uint64_t seed, double collisions) {
    RunRecord record;
    record.worldFile = world;
    record.seed = seed;
    record.metrics["ticks"] = 10;
    record.animats.push_back({"animat", {{"collisions", collisions}}, {}});
    return record;
  };
  // Seeds 1 and 2 occur under both worlds, so the runs can be told apart by their world file but
  // not by seed.
  const std::vector<RunRecord> runs{run("/g/0001.xml", 1, 2), run("/g/0001.xml", 2, 4),
                                    run("/g/0002.xml", 1, 9), run("/g/0002.xml", 2, 7),
                                    run("/g/0002.xml", 3, 8)};
  const std::string text = GridPointTables(grid, runs);
  const std::size_t second = text.find("\n/g/0002.xml  [1] 250\n");
  // The legend must open the text and be followed directly by the table's header line.
  ASSERT_EQ(text.find("\n/g/0001.xml  [1] 150\nmetric "), 0u) << text;
  ASSERT_NE(second, std::string::npos) << text;
  // Cut at the second legend, so that a run listed under the wrong point cannot satisfy the
  // other's pattern.
  const std::string first = text.substr(0, second), other = text.substr(second);
  // Count, mean and extremes: 2 and 4 give 2 runs with mean 3. The second point's 9, 7 and 8 give
  // 3 runs with mean 8, the lowest from seed 2.
  EXPECT_THAT(first, ::testing::ContainsRegex("animat.collisions +2 +3 .* 2 \\(seed 1\\) +4 "
                                              "\\(seed 2\\)\n"));
  EXPECT_THAT(other, ::testing::ContainsRegex("animat.collisions +3 +8 .* 7 \\(seed 2\\) +9 "
                                              "\\(seed 1\\)\n"));
  // The run's own metrics are split by point as well: 2 runs here, where a mixed table would count
  // 5.
  EXPECT_THAT(first, ::testing::ContainsRegex("\nticks +2 "));
}

}}} // namespace zelk::sim
