// A brain of its own: the seeker walks to the nearest item it sees, and once it stands
// by it, on to the nearest item of a kind it has not reached yet.
//
// It imports what it uses ("motion", "visual", "debug", and the host's "annotate1") and
// refuses the rest; it exports "Execute", and every Execute() is one tick.  It says on
// standard output what it reached, draws a line to where it is going, names that line's
// style for the replay's legend and reports two values for its timeline to plot: how far
// off its target is, and how many kinds of item it has reached.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <zelk/body/motion.h>
#include <zelk/body/vision.h>
#include <zelk/component.h>
#include <zelk/module.h>
#include <zelk/services/annotate.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>

namespace seeker {

class Seeker : public zelk::Component {
public:
  Seeker() : Component("Seeker") {}

  bool Import(const std::string& name, zelk::Interface* interface) override {
    if (name == "motion") return Take(interface, motion);
    if (name == "visual") return Take(interface, vision);
    if (name == "debug") return Take(interface, debug);
    if (name == zelk::services::debug::iAnnotate1::kName) return Annotate(interface);
    return false; // "physics" and "space": the seeker has no use for them
  }
  zelk::Interface* Export(const std::string& name) override;

  void Tick() {
    ++tick;
    if (motion == nullptr || vision == nullptr) return;
    PolarPosition where;
    const Entity* target = Nearest(where);
    if (notes != nullptr) notes->ReportValue(reachedValue, static_cast<double>(reached.size()));
    if (target == nullptr) {
      Search();
      return;
    }
    searching = 0;
    if (debug != nullptr) debug->DrawLine(Vector3(), where.ToVector(), kTargetLine);
    if (notes != nullptr) notes->ReportValue(distanceValue, where.distance);
    if (where.distance < 40) {
      reached.insert(target->GetName());
      std::printf("Seeker: reached the %s on tick %d\n", target->GetName().c_str(), tick);
      return;
    }
    motion->Turn(std::clamp(where.yaw, -30.0f, 30.0f), 0); // a positive yaw turns right
    motion->Move(UnitX);
  }

private:
  static constexpr int32_t kTargetLine = 2; // the style of the line to the target

  // The host's annotations: the line's style named, and the two values named once, to
  // be reported by their numbers on every tick.
  bool Annotate(zelk::Interface* offered) {
    if (!Take(offered, notes)) return false;
    notes->NameStyle(kTargetLine, "to the target", "#0072b2");
    distanceValue = notes->NameValue("distance to the target");
    reachedValue = notes->NameValue("kinds reached");
    return true;
  }

  // The version test first, then the type test; a refused interface leaves the field.
  template <typename Service> static bool Take(zelk::Interface* offered, Service*& field) {
    if (offered == nullptr || !zelk::IsCompatible(offered->GetVersion(), Service::kVersion))
      return false;
    auto* service = dynamic_cast<Service*>(offered);
    if (service != nullptr) field = service;
    return service != nullptr;
  }

  // Nothing in sight: look around (a little more than a full circle, so that every
  // search sets off in a new direction), then walk on for a while.
  void Search() {
    if (searching++ % 33 < 13)
      motion->Turn(30, 0);
    else
      motion->Move(UnitX);
  }

  // The nearest visible item of a kind not reached yet, or null.
  const Entity* Nearest(PolarPosition& where) {
    zelk::body::vision::EntityList seen;
    vision->GetVisible(seen);
    const Entity* nearest = nullptr;
    for (const Entity* entity : seen) {
      if (!entity->IsA("item") || reached.count(entity->GetName()) != 0) continue;
      PolarPosition position;
      vision->GetPosition(entity, position);
      if (nearest == nullptr || position.distance < where.distance) {
        nearest = entity;
        where = position;
      }
    }
    return nearest;
  }

  zelk::body::motion::iRelative* motion = nullptr;    // not owned
  zelk::body::vision::iSymbolic* vision = nullptr;    // not owned
  zelk::services::debug::iVisual* debug = nullptr;    // not owned
  zelk::services::debug::iAnnotate1* notes = nullptr; // not owned; null: not offered
  int32_t distanceValue = -1, reachedValue = -1;      // the numbers of the two values
  std::set<std::string> reached;                      // kinds of item
  int tick = 0;
  int searching = 0; // ticks since the last item was in sight
};

// A new one on every Export; its holder destroys it with Release().
class SeekerExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit SeekerExecute(Seeker& seeker) : Interface("Execute", kVersion), seeker(seeker) {}
  void Execute() override { seeker.Tick(); }

private:
  Seeker& seeker;
};

zelk::Interface* Seeker::Export(const std::string& name) {
  return name == "Execute" ? new SeekerExecute(*this) : nullptr;
}

} // namespace seeker

ZELK_COMPONENT_MODULE(seeker::Seeker)
