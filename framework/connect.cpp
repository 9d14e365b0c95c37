// The description walk, the wiring of pending imports, and automatic polling.
#include <zelk/architecture.h>

#include <cmath>
#include <limits>
#include <utility>

#include <boost/lexical_cast.hpp>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/services/execute.h>

namespace zelk {

namespace {

// A period is given in units of ten ticks.  The single-precision value is scaled in
// double precision and truncated toward zero; anything below one tick (zero, negative,
// NaN) polls on every tick, and anything past the counter's range polls as rarely as the
// counter allows.
int32_t IntervalOf(float period) {
  const double ticks = std::trunc(static_cast<double>(period) * 10.0);
  if (!(ticks >= 1.0)) return 1;
  if (ticks >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ticks);
}

// Resets the re-entry flag however Poll is left.
class PollGuard {
public:
  explicit PollGuard(bool& flag) : flag(flag) { flag = true; }
  ~PollGuard() { flag = false; }
  PollGuard(const PollGuard&) = delete;
  PollGuard& operator=(const PollGuard&) = delete;

private:
  bool& flag;
};

} // namespace

// Depth-first in document order, with an explicit stack so that descriptions nested
// arbitrarily deep cannot exhaust the call stack.
void Architecture::Connect(const DataNode& node, const std::string& scope) {
  struct Frame {
    const DataNode* node;
    std::size_t next;
    std::string scope;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&node, 0, scope});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const DataNode& child = frame.node->children[frame.next++];
    // `frame` and `current` dangle once something is pushed: each branch below reads
    // them only before its push.
    const std::string& current = frame.scope;

    std::string name = child.Lookup("name");
    const std::string type = child.Lookup("type");
    if (name.empty()) name = type;
    const std::string tag = child.FirstValue();

    if (tag == "component") {
      if (components.find(name) == components.end()) {
        Component* component = RetrieveComponent(type);
        try {
          components[name].SetComponent(component);
        } catch (...) {
          RemoveComponent(component); // not registered, so nobody else would hand it back
          throw;
        }
      }
      stack.push_back(Frame{&child, 0, std::move(name)});
    } else if (tag == "import" || tag == "scope") {
      std::string inherited = current;
      stack.push_back(Frame{&child, 0, std::move(inherited)});
    } else if (tag == "interface") {
      auto target = components.find(current);
      if (target != components.end())
        target->second.imports[name] = Connection{child.Lookup("source"), type};
    } else if (tag == "update") {
      const int32_t interval = IntervalOf(boost::lexical_cast<float>(child.Lookup("period")));
      auto target = components.find(current);
      Interface* exported =
          target != components.end() ? target->second.component->Export("Execute") : nullptr;
      auto* execute = dynamic_cast<services::iExecute*>(exported);
      if (execute == nullptr) {
        Warning("Automatic polling for component " + current +
                " failed; no valid interface found.");
      } else {
        pollList.push_back(PollEntry{interval, execute});
      }
    }
  }
}

void Architecture::Wire() {
  for (auto& record : components) {
    // A snapshot: an Import may re-register a component, which empties its imports.
    const std::vector<std::pair<std::string, Connection>> imports(record.second.imports.begin(),
                                                                  record.second.imports.end());
    for (const auto& connection : imports) {
      auto source = components.find(connection.second.source);
      if (source == components.end()) {
        Warning("Source component " + connection.second.source + " not found.");
        continue;
      }
      Interface* exported = source->second.component->Export(connection.second.type);
      if (exported != nullptr) record.second.component->Import(connection.first, exported);
    }
  }
}

// Skipped while a Poll is running, so that an entry that leads back into this
// architecture's own Execute (an "update" directly below the root) cannot recurse.
void Architecture::Poll() {
  if (polling) return;
  PollGuard guard(polling);
  // By index: an Execute that changes the list must not leave us on a stale iterator.
  for (std::size_t i = 0; i < pollList.size(); ++i) { // NOLINT(modernize-loop-convert)
    const PollEntry entry = pollList[i];
    if (entry.period <= 1 || pollTick % entry.period == 0) entry.execute->Execute();
  }
  // Wraps to 0 rather than overflow after 2^31 ticks.
  pollTick = pollTick == std::numeric_limits<int32_t>::max() ? 0 : pollTick + 1;
}

} // namespace zelk
