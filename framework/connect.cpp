// Connect, the architecture's builder on the description walk; the wiring of pending
// imports; and automatic polling.
#include <zelk/architecture.h>

#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <zelk/data.h>
#include <zelk/description.h>
#include <zelk/exception.h>
#include <zelk/services/execute.h>

namespace zelk {

namespace {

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

// Connect's side of the walk: obtains and registers the described components, records
// their pending imports and fills the poll list.  The elements inside a component
// follow it in the walk, so the record of the scope last met is kept at hand.
class Architecture::Builder : public DescriptionVisitor {
public:
  explicit Builder(Architecture& architecture) : architecture(architecture) {}

  void OnComponent(const std::string&, const std::string& name, const std::string& type) override {
    auto& components = architecture.components;
    auto found = components.lower_bound(name);
    if (found != components.end() && found->first == name) {
      Remember(found);
      return;
    }
    Component* component = architecture.RetrieveComponent(type);
    try {
      // The hint stays valid whatever RetrieveComponent registered meanwhile.
      found = components.emplace_hint(found, name, ComponentRecord(&architecture.importNodes));
      found->second.SetComponent(component);
    } catch (...) {
      architecture.RemoveComponent(component); // not registered, so nobody else would
      throw;
    }
    Remember(found);
  }

  void OnInterface(const std::string& scope, const std::string& name, const std::string& type,
                   const std::string& source) override {
    ComponentRecord* target = Record(scope);
    if (target != nullptr) target->imports[name] = Connection{source, type};
  }

  void OnUpdate(const std::string& scope, const std::string&, int32_t interval) override {
    ComponentRecord* target = Record(scope);
    Component* component = target != nullptr ? target->component : nullptr;
    Interface* exported = component != nullptr ? component->Export("Execute") : nullptr;
    auto* execute = dynamic_cast<services::iExecute*>(exported);
    if (execute == nullptr) {
      Warning("Automatic polling for component " + scope + " failed; no valid interface found.");
      return;
    }
    architecture.pollList.push_back(PollEntry{interval, execute, component});
  }

private:
  using Records = ComponentTable;

  void Remember(Records::iterator record) { last = record; }

  // The record registered under `scope`, or null.  Records are never erased while the
  // description is walked, so a remembered one stays valid.
  ComponentRecord* Record(const std::string& scope) {
    Records& components = architecture.components;
    if (last == components.end() || last->first != scope) last = components.find(scope);
    return last != components.end() ? &last->second : nullptr;
  }

  Architecture& architecture;
  Records::iterator last = architecture.components.end();
};

void Architecture::Connect(const DataNode& node, const std::string& scope) {
  Builder builder(*this);
  WalkDescription(node, scope, builder);
}

void Architecture::Wire() {
  // A snapshot of each record's imports, since an Import may re-register a component,
  // which empties its imports; one list for all the records.
  std::vector<std::pair<std::string, Connection>> imports;
  for (auto& record : components) {
    imports.assign(record.second.imports.begin(), record.second.imports.end());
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
    const int32_t period = pollList[i].period;
    services::iExecute* execute = pollList[i].execute;
    if (period <= 1 || pollTick % period == 0) execute->Execute();
  }
  // Wraps to 0 rather than overflow after 2^31 ticks.
  pollTick = pollTick == std::numeric_limits<int32_t>::max() ? 0 : pollTick + 1;
}

} // namespace zelk
