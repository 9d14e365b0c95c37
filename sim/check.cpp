#include "check.h"

#include <cmath>
#include <set>
#include <sstream>
#include <vector>

#include <boost/lexical_cast.hpp>

#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/services/debug.h>

#include "host.h"

namespace zelk { namespace sim {

namespace {

// Follows the description the way the architecture's walk does.
struct Walk {
  std::ostringstream created, wired, polled;
  std::set<std::string> registered;
  std::string profilerLibrary;
  bool sound = true;

  // Depth first in document order, with a stack of its own so that a description of
  // any depth is followed without recursion.
  void Node(const DataNode& top, const std::string& topScope) {
    struct Frame {
      const DataNode* node;
      size_t next;
      std::string scope;
    };
    std::vector<Frame> stack{{&top, 0, topScope}};
    while (!stack.empty()) {
      if (stack.back().next == stack.back().node->children.size()) {
        stack.pop_back();
        continue;
      }
      const DataNode& child = stack.back().node->children[stack.back().next++];
      const std::string scope = stack.back().scope;
      std::string tag = child.FirstValue();
      std::string name = child.Lookup("name"), type = child.Lookup("type");
      if (name.empty()) name = type;
      if (tag == "component") {
        if (registered.insert(name).second) {
          created << "  " << name << " (module " << type << "): ";
          if (type == kProfilerModule && !profilerLibrary.empty()) {
            created << "served through the parent chain by the host from " << profilerLibrary
                    << "\n";
          } else {
            created << "no factory serves it: the brain would fail to start\n";
            sound = false;
          }
        }
        stack.push_back(Frame{&child, 0, name});
      } else if (tag == "import" || tag == "scope") {
        stack.push_back(Frame{&child, 0, scope});
      } else if (tag == "interface") {
        wired << "  " << scope << " imports '" << name << "' = '" << type << "' exported by "
              << (child.Lookup("source").empty() ? "(no source)" : child.Lookup("source")) << "\n";
      } else if (tag == "update") {
        std::string period = child.Lookup("period");
        try {
          float p = boost::lexical_cast<float>(period);
          double n = std::trunc(static_cast<double>(p) * 10);
          long ticks = n > 0 && n < 2147483647.0 ? static_cast<long>(n) : 1;
          polled << "  " << scope << " every " << ticks << (ticks == 1 ? " tick" : " ticks")
                 << " (period " << period << ")\n";
        } catch (const boost::bad_lexical_cast&) {
          polled << "  " << scope << ": period '" << period
                 << "' is not a number: the brain would fail to start\n";
          sound = false;
        }
      }
    }
  }
};

} // namespace

Plan CheckPlan(const World& world, const std::string& worldName, const std::string& brainLibrary,
               const std::string& profilerLibrary, const std::string& brainDirectory) {
  Plan plan;
  std::ostringstream out;
  out << "world " << world.name << " from " << worldName << ": " << world.width << " x "
      << world.depth << ", " << world.walls.size() << " walls (4 of them the arena's edges), "
      << world.boxes.size() << " boxes, " << world.players.size() << " players, "
      << world.items.size() << " items; " << world.ticks << " ticks\n";
  out << "animat at (" << world.animat.position.x << ", " << world.animat.position.y << ") heading "
      << world.animat.heading << ", sees " << world.animat.range << " units over "
      << world.animat.fov << " degrees\n";
  for (const Player& p : world.players)
    out << "player " << p.name << " (" << p.kind << "), " << p.route.size() << " waypoints at "
        << p.speed << " units per tick\n";
  out << "brain: module " << kBrainModule << " from " << brainLibrary << "\n";
  out << "brain directory: " << brainDirectory << "\n";
  out << "host offers: motion v" << body::motion::iRelative::kVersion << ", physics v"
      << body::physics::iRelative::kVersion << ", space v" << body::vision::iSpace::kVersion
      << ", visual v" << body::vision::iSymbolic::kVersion << ", debug v"
      << services::debug::iVisual::kVersion << "; the brain exports Execute\n";

  DataNode description;
  std::string file = brainDirectory + "Architecture.xml";
  try {
    description = DataNode(file);
  } catch (const Exception& e) {
    out << "cannot read " << file << ": " << e.file << "(" << e.line << "): " << e.message << "\n";
    plan.text = out.str();
    plan.sound = false;
    return plan;
  }
  std::string root = description.Lookup("name");
  if (root.empty()) root = kBrainModule;
  Walk walk;
  walk.profilerLibrary = profilerLibrary;
  walk.registered.insert(root);
  walk.Node(description, root);
  out << "the brain registers itself as " << root << "\n";
  out << "would create:\n" << (walk.created.str().empty() ? "  nothing\n" : walk.created.str());
  out << "would wire:\n";
  for (const char* name : {"motion", "physics", "space", "visual", "debug"})
    out << "  " << root << " imports '" << name << "' from the host's body\n";
  out << "  the host takes 'Execute' from " << root << " and calls it once per tick\n";
  out << walk.wired.str();
  out << "would poll:\n" << (walk.polled.str().empty() ? "  nothing\n" : walk.polled.str());
  plan.text = out.str();
  plan.sound = walk.sound;
  return plan;
}

}} // namespace zelk::sim
