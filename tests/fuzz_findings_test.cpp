// Inputs that fuzzing (or a look at what the fuzzers reach) showed to crash or misbehave,
// kept so that the faults stay fixed.  Deep nesting runs on a thread with a small stack,
// so that a reader that recurses once per level is caught at a depth that loads quickly.
#include <cmath>
#include <exception>
#include <functional>
#include <string>

#include <pthread.h>

#include <gtest/gtest.h>

#include <zelk/body/motion.h>
#include <zelk/data.h>
#include <zelk/description.h>

#include "support/case_names.h"
#include "support/temp_dir.h"
#include "world/body.h"
#include "world/world_file.h"

namespace {

// Runs `work` on a thread with a 1 MiB stack and passes on what it throws.
void OnSmallStack(const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
  } job{&work, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  try {
                    (*j->work)();
                  } catch (...) {
                    j->failure = std::current_exception();
                  }
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (job.failure) std::rethrow_exception(job.failure);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

constexpr int kDepth = 50000;

// A world file nested far deeper than its format allows is refused with a message that
// names the file, instead of exhausting the stack.
TEST(FuzzFindings, DeeplyNestedWorldFileIsRefused) {
  const std::string text =
      "<world><arena width=\"400\" depth=\"300\"/><animat x=\"200\" y=\"150\"/><player>" +
      Repeat("<waypoint>", kDepth) + Repeat("</waypoint>", kDepth) + "</player></world>";
  std::string message;
  OnSmallStack([&] {
    try {
      zelk::sim::LoadWorldText(text, "deep.xml", {});
    } catch (const zelk::sim::WorldError& e) {
      message = e.what();
    }
  });
  EXPECT_EQ(message.rfind("deep.xml:1: ", 0), 0u) << message;
}

// The description walk, which both the architecture's Connect and the check mode use,
// follows a description of any depth.
TEST(FuzzFindings, TheDescriptionWalkFollowsADeeplyNestedDescription) {
  TempDir dir;
  const std::string file = dir.Write(
      "Architecture.xml", "<architecture name=\"QuorlBrain\">" + Repeat("<scope>", kDepth) +
                              "<component name=\"deep\" type=\"nothing\"/>" +
                              Repeat("</scope>", kDepth) + "</architecture>");
  struct Found : zelk::DescriptionVisitor {
    void OnComponent(const std::string& scope, const std::string& name,
                     const std::string&) override {
      components += scope + "/" + name;
    }
    void OnInterface(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {}
    void OnUpdate(const std::string&, const std::string&, int32_t) override {}
    std::string components;
  } found;
  OnSmallStack([&] { zelk::WalkDescription(DataNode(file), "QuorlBrain", found); });
  EXPECT_EQ(found.components, "QuorlBrain/deep");
}

struct Extreme {
  const char* speed;
  const char* radius;
};

void PrintTo(const Extreme& c, std::ostream* os) { *os << c.speed << "/" << c.radius; }

class ExtremeAnimat : public ::testing::TestWithParam<Extreme> {};

// An animat whose step is many times longer than its radius (a huge speed, or a tiny
// radius) is either refused by the loader or still stopped by the arena's walls: its
// sweep must neither overflow its count of substeps nor jump past the edge.
TEST_P(ExtremeAnimat, IsRefusedOrStaysInTheArena) {
  const std::string text = std::string("<world><arena width=\"400\" depth=\"300\"/>"
                                       "<animat x=\"200\" y=\"150\" heading=\"0\" speed=\"") +
                           GetParam().speed + "\" radius=\"" + GetParam().radius + "\"/></world>";
  zelk::sim::World world;
  try {
    world = zelk::sim::LoadWorldText(text, "fast.xml", {});
  } catch (const zelk::sim::WorldError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("fast.xml:1: <animat> ", 0), 0u) << e.what();
    return;
  }
  zelk::sim::Body body(world);
  auto* motion = dynamic_cast<zelk::body::motion::iRelative*>(body.Offer("motion"));
  ASSERT_NE(motion, nullptr);
  body.BeginTick();
  motion->Move(Vector3(1, 0, 0));
  body.EndTick();
  EXPECT_TRUE(std::isfinite(body.position.x) && std::isfinite(body.position.y));
  EXPECT_GE(body.position.x, 0);
  EXPECT_LE(body.position.x, 400);
  EXPECT_GE(body.position.y, 0);
  EXPECT_LE(body.position.y, 300);
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, ExtremeAnimat,
                         ::testing::Values(Extreme{"1.1e75", "16"}, Extreme{"1e12", "16"},
                                           Extreme{"30", "1e-300"}),
                         casenames::Named([](const Extreme& c) {
                           return std::string("speed_") + c.speed + "_radius_" + c.radius;
                         }));

} // namespace
