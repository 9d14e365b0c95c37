// Ticks of the real brain library (loaded through a DllFactory, as a host loads it) with
// 0, 16 and 1,024 visible entities, 4 of them players, beside a hand-written tick that
// makes the same interface calls with the player's kind id resolved once.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zelk/architecture.h>
#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/data.h>
#include <zelk/host.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>
#include <zelk/vector.h>

namespace {

// The body: does just enough that no call can be optimised away.
class Body : public zelk::Interface,
             public zelk::body::motion::iRelative,
             public zelk::body::physics::iRelative,
             public zelk::body::vision::iSpace,
             public zelk::body::vision::iSymbolic,
             public zelk::services::debug::iVisual {
public:
  explicit Body(size_t entities) : zelk::Interface("body", 4) {
    const char* const others[] = {"item", "monster", "creature", "object"};
    const size_t gap = entities / 4;
    for (size_t i = 0; i < entities; ++i) {
      const bool player = i % gap == gap / 2;
      kinds.emplace_back(player ? "player" : others[(i / 4) % 4], uint16_t(i));
      where.emplace_back(float(i % 7), float(i % 360) - 180, 100 + float(i));
    }
  }

  void Move(const Vector3& d) override { work += d.x; }
  void Turn(float yaw, float pitch) override { work += yaw + pitch; }
  void Stop() override {}
  void Act() override { work += 1; }
  void GetLinear(Vector3& out) override { out = Vector3(30, 0, 0); }
  Angles GetAngular() override { return Angles(); }
  bool Collided() override { return false; }
  float GetFreeDistance(const Angles&) override { return 100; }
  void GetVisible(zelk::body::vision::EntityList& list) override {
    for (const Entity& e : kinds) list.push_back(&e);
  }
  void GetPosition(const Entity* entity, PolarPosition& out) override {
    out = where[size_t(entity - kinds.data())];
  }
  void DrawPoint(const Vector3&, const int32_t&) override {}
  void DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) override {
    work += from.x + to.y + float(style);
  }

  std::vector<Entity> kinds;
  std::vector<PolarPosition> where;
  float work = 0;
};

// The trace lines go to /dev/null while a benchmark ticks; the reports do not.
class QuietStdout {
public:
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

private:
  int saved;
};

void EnterFixture() {
  // The library loads its taxonomy from the working directory; this program's own
  // table must number the kinds alike.
  static const bool entered = (zelk::EnterDataDirectory(ZELK_BRAIN_FIXTURES), true);
  (void)entered;
}

void BM_BrainTick(benchmark::State& state) {
  EnterFixture();
  Body body(size_t(state.range(0)));
  zelk::HostedComponent brain(ZELK_QUORLBRAIN_LIBRARY, "quorlbrain");
  brain.Init(ZELK_BRAIN_FIXTURES "/plain/", nullptr);
  const std::vector<std::string> refused = brain.Import({{"motion", &body},
                                                         {"physics", &body},
                                                         {"space", &body},
                                                         {"visual", &body},
                                                         {"debug", &body}});
  if (!refused.empty()) state.SkipWithError("import refused");
  brain.ExportExecute();
  {
    QuietStdout quiet;
    for (auto _ : state) brain.Tick();
  }
  benchmark::DoNotOptimize(body.work);
  brain.Shutdown();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The floor: the same behaviour written out by hand.  The calls into the body (real
// indirect calls, as the brain's are), their order and the trace lines are the brain's,
// and the player's kind is resolved once, outside the loop; any brain that behaves so
// makes at least these calls and prints these lines, with no framework around them.
struct Baseline {
  explicit Baseline(Body& body) : body(body), player(entityTaxonomy.GetId("player")) {}

  void Tick() {
    bool seen = false;
    {
      PolarPosition nearest(0, 0, 3.40282347e38f);
      zelk::body::vision::EntityList list;
      visual->GetVisible(list);
      for (const Entity* e : list) {
        if (e->kind != player && !entityTaxonomy.IsA(e->kind, player)) continue;
        PolarPosition p;
        visual->GetPosition(e, p);
        if (p.distance < nearest.distance) nearest = p;
      }
      if (nearest.distance < 3.40282347e38f) {
        playerAt = nearest.ToVector();
        seen = true;
      }
    }
    if (!fleeing && !seen) {
      motion->Move(UnitX);
      motion->Turn(loop < 12 ? 30.0f : -30.0f, 0);
      if (++loop >= 24) {
        loop = 0;
        std::printf("LoopCounter = 24 p = %d\n", 0);
      }
    } else if (!fleeing) {
      fleeing = true;
      countdown = 40;
      away1 = Vector3(-playerAt.x, -playerAt.y, 0);
      away1.Normalize();
      debug->DrawLine(away1, away2, 1);
      ccw = playerAt.y > 0;
      toTurn = 180.0f - float(std::fabs(std::asin(double(away1.y)) * double(57.29578f)));
      away2 = away1;
      away1 = Vector3(away1.x * 0, away1.y * 0, 80);
      away2 = Vector3(away2.x * 192, away2.y * 192, 80);
      std::printf("Player Found  p=%d .x=%f, .y=%f, .z=%f\n", 1, playerAt.x, playerAt.y,
                  playerAt.z);
      std::printf("     mxvAway1 p=%d .x=%f, .y=%f, .z=%f\n", 1, away1.x, away1.y, away1.z);
      std::printf("     mxvAway2 p=%d .x=%f, .y=%f, .z=%f\n", 1, away2.x, away2.y, away2.z);
      std::printf("     Turn CCW=%d  Deg. To Turn=%f\n", int(ccw), toTurn);
    } else {
      if (toTurn > 0) {
        const float step = toTurn > 15 ? 15 : toTurn;
        toTurn = toTurn > 15 ? toTurn - 15 : 0;
        motion->Turn(ccw ? step : -step, 0);
      } else {
        Vector3 linear;
        physics->GetLinear(linear);
        physics->GetAngular();
        if (linear.x < 24) motion->Turn(ccw ? 5.0f : -5.0f, 0);
        if (countdown % 2 == 0)
          motion->Act();
        else
          motion->Move(UnitX);
      }
      if (--countdown <= 0) fleeing = false;
      debug->DrawLine(away1, away2, 1);
    }
    const float m = 45.3f;
    const Vector3 high(0, 0, 35), low(0, 0, 0);
    debug->DrawLine(high, Vector3(m, -m, 35), 1);
    debug->DrawLine(high, Vector3(64, 0, 35), 3);
    debug->DrawLine(high, Vector3(m, m, 35), 2);
    debug->DrawLine(low, Vector3(m, -m, 0), 0);
    debug->DrawLine(low, Vector3(m, m, 0), 4);
  }

  Body& body;
  zelk::body::motion::iRelative* motion = &body;
  zelk::body::physics::iRelative* physics = &body;
  zelk::body::vision::iSymbolic* visual = &body;
  zelk::services::debug::iVisual* debug = &body;
  const uint16_t player;
  Vector3 playerAt, away1, away2;
  float toTurn = 0;
  bool ccw = false, fleeing = false;
  int32_t loop = 0, countdown = 0;
};

void BM_BaselineTick(benchmark::State& state) {
  EnterFixture();
  Body body(size_t(state.range(0)));
  Baseline baseline(body);
  {
    QuietStdout quiet;
    for (auto _ : state) baseline.Tick();
  }
  benchmark::DoNotOptimize(body.work);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(BM_BaselineTick)->Arg(0)->Arg(16)->Arg(1024);
BENCHMARK(BM_BrainTick)->Arg(0)->Arg(16)->Arg(1024);
BENCHMARK_MAIN();
