// Automatic polling: intervals from periods, due entries per tick, re-entry, failures and
// the end of the architecture's life.
#include <zelk/architecture.h>

#include <cstdint>
#include <limits>
#include <typeinfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/architecture_fakes.h"
#include "support/case_names.h"
#include "support/temp_dir.h"

namespace {

using fakes::CerrCapture;
using fakes::Config;
using fakes::Fixture;
using fakes::Log;
using fakes::RecordingArchitecture;
using fakes::Render;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

class PollTest : public fakes::FakesTest {
protected:
  void TearDown() override {
    if (!finished) brain.Done(data);
  }

  std::vector<std::string> Ticks() { return Render({&brain}, "Execute"); }

  RecordingArchitecture brain;
  DataNode data;
  bool finished = false;
};

struct PeriodCase {
  const char* period;
  int32_t interval;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << '"' << c.period << '"'; }

class PeriodTest : public PollTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodTest, PeriodBecomesInterval) {
  TempDir dir;
  dir.Write("Architecture.xml", std::string(R"(<a name="p"><component name="c" type="fake">)") +
                                    R"(<update period=")" + GetParam().period +
                                    R"("/></component></a>)");
  brain.Init(Config(dir.path().string() + "/"), nullptr);
  ASSERT_EQ(brain.GetPollList().size(), 1u);
  EXPECT_EQ(brain.GetPollList()[0].period, GetParam().interval) << GetParam().period;
}

// The period counts tens of ticks in single precision (0.7f lies just below 0.7); below
// one tick polls every tick; past the counter's range polls as rarely as it can (the
// float nearest 214748364 is 214748368).
INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodTest,
    ::testing::Values(PeriodCase{"1", 10}, PeriodCase{"2.5", 25}, PeriodCase{"0.1", 1},
                      PeriodCase{"0.5", 5}, PeriodCase{"0.7", 6}, PeriodCase{"0.9", 8},
                      PeriodCase{"0.05", 1}, PeriodCase{"0", 1}, PeriodCase{"-3", 1},
                      PeriodCase{"100000000", 1000000000}, PeriodCase{"214748352", 2147483520},
                      PeriodCase{"214748364", kMax}, PeriodCase{"1e9", kMax},
                      PeriodCase{"3.4e38", kMax}, PeriodCase{"inf", kMax}, PeriodCase{"-inf", 1},
                      PeriodCase{"nan", 1}),
    casenames::Named([](const PeriodCase& c) { return std::string("period_") + c.period; }));

TEST_F(PollTest, DueEntriesRunInListOrder) {
  CerrCapture err;
  brain.Init(Config(Fixture("polling")), nullptr);
  EXPECT_EQ(err.Text(),
            "Warning: Automatic polling for component mute failed; no valid interface found.\n"
            "Warning: Automatic polling for component void failed; no valid interface found.\n");
  std::vector<int32_t> periods;
  for (const zelk::PollEntry& entry : brain.GetPollList()) periods.push_back(entry.period);
  EXPECT_THAT(periods, ElementsAre(1, 3, 2, 2));

  brain.Poll(); // tick 0: everything
  EXPECT_THAT(Ticks(),
              ElementsAre("fast.Execute", "slow.Execute", "twice.Execute", "twice.Execute"));
  Log().clear();
  for (int tick = 1; tick < 7; ++tick) brain.Poll();
  EXPECT_THAT(Ticks(), ElementsAre("fast.Execute",                                   // 1
                                   "fast.Execute", "twice.Execute", "twice.Execute", // 2
                                   "fast.Execute", "slow.Execute",                   // 3
                                   "fast.Execute", "twice.Execute", "twice.Execute", // 4
                                   "fast.Execute",                                   // 5
                                   "fast.Execute", "slow.Execute", "twice.Execute",
                                   "twice.Execute")); // 6
  EXPECT_EQ(brain.GetPollTick(), 7);
}

// "update" directly below the root polls the architecture's own Execute, which runs Poll
// again: the inner Poll does nothing, so each tick stays finite.
TEST_F(PollTest, PollDoesNotReenterItself) {
  brain.Init(Config(Fixture("reentry")), nullptr);
  ASSERT_EQ(brain.GetPollList().size(), 2u);
  brain.Poll();
  EXPECT_THAT(Ticks(), ElementsAre("self.Execute", "worker.Execute"));
  EXPECT_EQ(brain.GetPollTick(), 1);

  // Driven through its own Execute, as a host does.
  Log().clear();
  auto* execute = dynamic_cast<zelk::services::iExecute*>(brain.Export("Execute"));
  ASSERT_NE(execute, nullptr);
  execute->Execute();
  EXPECT_THAT(Ticks(), ElementsAre("self.Execute", "self.Execute", "worker.Execute"));
  EXPECT_EQ(brain.GetPollTick(), 2);
}

// A polled Execute that raises leaves Poll at once and the tick is not counted; the next
// Poll runs again from the start.
TEST_F(PollTest, ExceptionFromExecuteLeavesThePollAtOnce) {
  TempDir dir;
  dir.Write("Architecture.xml",
            R"(<a name="p"><component name="a" type="fake"><update period="0"/></component>)"
            R"(<component name="b" type="throw-execute"><update period="0"/></component>)"
            R"(<component name="c" type="fake"><update period="0"/></component></a>)");
  brain.Init(Config(dir.path().string() + "/"), nullptr);
  for (int round = 0; round < 2; ++round) {
    Log().clear();
    EXPECT_THROW(brain.Poll(), std::bad_cast);
    EXPECT_THAT(Ticks(), ElementsAre("a.Execute", "b.Execute"));
    EXPECT_EQ(brain.GetPollTick(), 0);
  }
}

// After Done(data) the polled children are gone, and so are their entries.
TEST_F(PollTest, NoPollReachesARemovedComponent) {
  brain.Init(Config(Fixture("polling")), nullptr);
  ASSERT_FALSE(brain.GetPollList().empty());
  brain.Done(data);
  finished = true;
  EXPECT_THAT(brain.GetPollList(), IsEmpty());
  Log().clear();
  brain.Poll();
  EXPECT_THAT(Log(), IsEmpty());
}

} // namespace
