// What the bodies of a world perceive and meet, found by cell: vision and a step's
// meetings answer exactly as a scan of every player, item and animat would, tick after
// tick while the herd and the players move, among walls and boxes; the grid looks at the
// few things near each body, not at all of them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/body/motion.h>
#include <zelk/body/vision.h>

#include "sim_support.h"
#include "world/body.h"
#include "world/crowd.h"
#include "world/world.h"

using namespace zelk::sim;

namespace {

// A herd of `animats` of every size, speed and sight, `players` walking routes across the
// arena and `items` lying about, scattered by `seed` over a `side` x `side` arena with a
// few walls and boxes.
World Scattered(unsigned seed, double side, int animats, int players, int items) {
  std::mt19937 random(seed);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(random); };
  auto place = [&] { return Point3{in(0, side), in(0, side), 0}; };
  World w;
  w.width = w.depth = side;
  w.AddBoundary(16);
  for (int i = 0; i < side / 100; ++i) {
    const Vec2 a(in(0, side), in(0, side));
    w.walls.push_back({a, a + Vec2(in(-100, 100), in(-100, 100)), 8});
  }
  for (int i = 0; i < side / 200; ++i) {
    const Vec2 a(in(0, side), in(0, side));
    w.boxes.push_back({a, a + Vec2(in(5, 60), in(5, 60)), 64});
  }
  w.animats.clear();
  const double fovs[] = {30, 120, 200, 360};
  for (int i = 0; i < animats; ++i) {
    AnimatSpec a;
    a.name = "a" + std::to_string(i);
    const Point3 at = place();
    a.position = {at.x, at.y};
    a.heading = in(-180, 180);
    a.radius = in(4, 30);
    a.speed = in(5, 60);
    a.range = i % 7 == 0 ? 5000 : in(50, 900);
    a.fov = fovs[i % 4];
    w.animats.push_back(a);
  }
  for (int i = 0; i < players; ++i) {
    Player p;
    p.name = "p" + std::to_string(i);
    p.speed = in(5, 80);
    p.route = {place(), place(), place()};
    p.position = p.route[0];
    p.target = 1;
    w.players.push_back(p);
  }
  for (int i = 0; i < items; ++i) w.items.push_back({"i" + std::to_string(i), "health", place()});
  return w;
}

// The world's bodies, joined as a run joins them.
struct Herd {
  explicit Herd(World& world) {
    for (std::size_t i = 0; i < world.animats.size(); ++i)
      bodies.push_back(std::make_unique<Body>(world, i));
    std::vector<Body*> all;
    for (const auto& b : bodies) all.push_back(b.get());
    Body::JoinAll(all);
  }
  std::vector<std::unique_ptr<Body>> bodies;
};

// What a scan of every number would see: each thing but the body itself, in order.
std::vector<uint32_t> ScanSees(const Body& body) {
  const Crowd& crowd = body.Others();
  const uint32_t own = crowd.FirstAnimat() + static_cast<uint32_t>(body.Which());
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < crowd.Records().size(); ++i)
    if (i != own && body.Sees(i)) seen.push_back(i);
  return seen;
}

// A step's meetings by a scan of every player and animat in the order of their numbers.
bool ScanMeets(const Body& body, Vec2 from, Vec2& to) {
  const Crowd& crowd = body.Others();
  const World& w = body.world;
  const uint32_t own = crowd.FirstAnimat() + static_cast<uint32_t>(body.Which());
  const auto players = static_cast<uint32_t>(w.players.size());
  bool met = false;
  for (uint32_t i = 0; i < crowd.Records().size(); ++i) {
    if (i == own || (i >= players && i < crowd.FirstAnimat())) continue;
    const Point3 p = crowd.PositionOf(i);
    const Vec2 centre(p.x, p.y);
    const double apart =
        body.Spec().radius + (i < players ? 0 : w.animats[i - crowd.FirstAnimat()].radius);
    const Vec2 off = to - centre;
    const double distance = off.Length();
    const double kept = std::min(apart, (from - centre).Length());
    if (!(distance < apart) || !(distance < kept)) continue;
    to = distance > 0 ? centre + off * (kept / distance) : from;
    met = true;
  }
  return met;
}

TEST(Crowd, VisionAndMeetingsAnswerAsAScanOfEveryone) {
  constexpr int kTicks = 10;
  simtest::LoadShippedTaxonomy();
  const struct {
    const char* what;
    World world;
    bool moving; // the herd steps; otherwise it only turns, and the players alone move
  } cases[] = {
      {"a dense herd", Scattered(1, 1500, 200, 30, 30), true},
      {"a sparse herd in a large arena", Scattered(2, 20000, 200, 20, 100), true},
      {"a herd and no players", Scattered(3, 3000, 60, 0, 5), true},
      {"players walking through a herd that stands", Scattered(4, 2000, 200, 40, 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w = c.world;
    Herd herd(w);
    std::mt19937 random(5);
    auto in = [&](double lo, double hi) {
      return std::uniform_real_distribution<>(lo, hi)(random);
    };
    const std::size_t things = herd.bodies[0]->Records().size();
    const std::size_t handedBefore = herd.bodies[0]->Others().Handed();
    for (int tick = 0; tick < kTicks; ++tick) {
      SCOPED_TRACE("tick " + std::to_string(tick));
      for (const auto& b : herd.bodies) {
        b->BeginTick();
        zelk::body::vision::EntityList list;
        dynamic_cast<zelk::body::vision::iSymbolic*>(b->Offer("visual"))->GetVisible(list);
        ASSERT_EQ(b->seen, ScanSees(*b)) << "animat " << b->Which();
      }
      // The bodies move in order, so later ones meet some that have moved and some that
      // have not.
      for (const auto& b : herd.bodies) {
        for (int q = 0; q < 3; ++q) {
          const Vec2 from = b->position;
          const Vec2 to = from + Vec2(in(-1, 1), in(-1, 1)) * (3 * b->Spec().speed);
          Vec2 indexed = to, scanned = to;
          const bool met = b->MeetOthers(from, indexed);
          ASSERT_EQ(met, ScanMeets(*b, from, scanned)) << "animat " << b->Which();
          ASSERT_EQ(indexed.x, scanned.x) << "animat " << b->Which();
          ASSERT_EQ(indexed.y, scanned.y) << "animat " << b->Which();
        }
        auto* motion = dynamic_cast<zelk::body::motion::iRelative*>(b->Offer("motion"));
        motion->Turn(static_cast<float>(in(-40, 40)), 0);
        if (c.moving) motion->Move(UnitX);
        b->EndTick();
      }
      w.StepPlayers();
    }
    // A scan hands out every thing to every body's sight and to each of its four steps'
    // looks; the grid a small share of that.
    const double scan = static_cast<double>(kTicks * herd.bodies.size() * things * 4);
    const auto handed = static_cast<double>(herd.bodies[0]->Others().Handed() - handedBefore);
    EXPECT_GT(handed, 0);
    EXPECT_LT(handed, scan / 4);
  }
}

} // namespace
