/*
 * Reports on a start that never reaches a tick: the world is described first, then each distinct
 * brain is created, started with a parent and a body, described and shut down again. The lines on
 * components, imports and polling come from reading the brain's description a second time and
 * comparing its elements with the tables that the real start filled, so the brain has to be
 * started and still alive while they are written. A HostError becomes a line of the report and a
 * false result, and the brains after it are still checked.
 */
#include "check.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <zelk/data.h>
#include <zelk/description.h>
#include <zelk/exception.h>
#include <zelk/factory.h>

#include "run/frame.h"
#include "world/body.h"

namespace zelk { namespace sim {

namespace {

void DescribeWorld(std::ostream& out, const World& world, const std::string& worldName) {
  out << "world " << world.name << " from " << worldName << ": " << world.width << " x "
      << world.depth << ", " << world.walls.size() << " walls (4 of them the arena's edges), "
      << world.boxes.size() << " boxes, " << world.players.size() << " players, "
      << world.items.size() << " items; " << world.ticks << " ticks\n";
  // The name is printed only when the world has several animats; a lone one is just "animat at (x,
  // y)".
  for (const AnimatSpec& a : world.animats)
    out << "animat " << (world.animats.size() > 1 ? a.name + " " : "") << "at (" << a.position.x
        << ", " << a.position.y << ") heading " << a.heading << ", sees " << a.range
        << " units over " << a.fov << " degrees\n";
  for (const Player& p : world.players)
    out << "player " << p.name << " (" << p.kind << "), " << p.route.size() << " waypoints at "
        << p.speed << " units per tick\n";
}

// Where a registered component came from.
std::string Origin(const HostArchitecture& parent, const std::string& type, Component* component) {
  // The search goes by the component's address, not its module, since one module can make several
  // components. A component that is not in the parent's list is told as the brain's own.
  const auto served = std::find_if(parent.served.begin(), parent.served.end(),
                                   [&](const auto& s) { return s.component == component; });
  if (served == parent.served.end()) return "made by the brain's own factory";
  std::string origin = "served through the parent chain by the host";
  const auto& modules = Factory::Registry().modules;
  const auto factory = modules.find(type);
  if (factory != modules.end()) {
    // Only a DllFactory can name a library file, hence the cast. A module with no factory under
    // its name leaves the text without a "from" part.
    const auto* library = dynamic_cast<const DllFactory*>(factory->second);
    origin += library != nullptr ? " from " + library->GetFileName() : " from its own copy";
  }
  return origin;
}

// The brain's description walked once more, each element told with what the real
// Init(data, parent) made of it: the table, the pending imports and the poll list.
class Reporter : public DescriptionVisitor {
public:
  // The brain's own name is in `seen` from the start, so an element that reuses it is told as
  // already registered.
  Reporter(const Architecture& brain, const HostArchitecture& parent, const std::string& self)
      : brain(brain), parent(parent), table(brain.GetComponents()), seen{self} {}

  void OnComponent(const std::string&, const std::string& name, const std::string& type) override {
    registered << "  " << name << " (module " << type << "): ";
    const auto record = table.find(name);
    // `insert` gives false for a name met before, so only the first element of a name is credited
    // with the table's record. Of two elements named "eye", the first shows the component and its
    // origin, the second "nothing created".
    if (!seen.insert(name).second)
      registered << "already registered, nothing created\n";
    else if (record == table.end())
      registered << "not registered\n";
    else
      registered << record->second.component->GetName() << ", "
                 << Origin(parent, type, record->second.component) << "\n";
  }

  void OnInterface(const std::string& scope, const std::string& name, const std::string& type,
                   const std::string& source) override {
    wired << "  " << scope << " imports '" << name << "' = '" << type << "' exported by "
          << (source.empty() ? "(no source)" : source);
    const auto target = table.find(scope);
    if (table.find(source) == table.end()) {
      wired << ": no such component, not wired\n";
    } else if (target != table.end()) {
      // The table shows the final state, so an import that was overwritten no longer matches its
      // element. When a scope imports "x" from A and later from B, the table holds B: the line for
      // A ends with "replaced by a later element", the line for B without a remark.
      const auto held = target->second.imports.find(name);
      const bool kept = held != target->second.imports.end() && held->second.source == source &&
                        held->second.type == type;
      wired << (kept ? "\n" : ": replaced by a later element\n");
    } else {
      // The importing scope is not in the table, so there is nothing to compare with.
      wired << "\n";
    }
  }

  // The poll list holds the entries that were made, in the order of their elements.
  void OnUpdate(const std::string& scope, const std::string& period, int32_t interval) override {
    const auto& list = brain.GetPollList();
    const auto record = table.find(scope);
    const Component* component = record == table.end() ? nullptr : record->second.component;
    polled << "  " << scope;
    // The list is matched in step with the elements, and `nextEntry` moves on only when one fits.
    // With elements A, B, C and a list of A and C, A takes entry 0, B differs from entry 1 and is
    // told as not polled, and C then takes entry 1. Moving on after B as well would misreport C.
    if (nextEntry < list.size() && list[nextEntry].component == component &&
        list[nextEntry].period == interval) {
      ++nextEntry;
      polled << " every " << interval << (interval == 1 ? " tick" : " ticks");
    } else {
      polled << ": not polled, it exports no usable 'Execute'";
    }
    polled << " (period " << period << ")\n";
  }

  void OnIgnored(const std::string& scope, const DataNode& element) override {
    ignored << "warning: the description's <" << element.FirstValue() << "> in " << scope
            << " is read by no rule and was skipped, with everything inside it\n";
  }

  // Components registered by the brain's own code rather than by its description.
  void Others(const Component* self) {
    for (const auto& record : table)
      if (record.second.component != self && seen.count(record.first) == 0)
        registered << "  " << record.first << ": " << record.second.component->GetName()
                   << ", registered by the brain itself\n";
  }

  // One stream a section, because the walk meets the kinds of element mixed while the report
  // prints them grouped.
  std::ostringstream registered, wired, polled, ignored;

private:
  // References into the brain and its parent, so a Reporter must not outlive either.
  const Architecture& brain;
  const HostArchitecture& parent;
  const ComponentTable& table;
  std::set<std::string> seen;
  // Index of the first poll list entry not yet matched to an element.
  std::size_t nextEntry = 0;
};

std::string OrNothing(const std::ostringstream& text) {
  return text.str().empty() ? "  nothing\n" : text.str();
}

void DescribeArchitecture(std::ostream& out, const Architecture& brain,
                          const HostArchitecture& parent) {
  const auto& table = brain.GetComponents();
  // The brain stands in its own component table, so its registered name is the key of the record
  // that points back at it. GetName() is used when no record does.
  const auto self = std::find_if(table.begin(), table.end(), [&](const auto& record) {
    return record.second.component == &brain;
  });
  const std::string selfName = self == table.end() ? brain.GetName() : self->first;
  out << "the brain registers itself as " << selfName << "\n";
  Reporter reporter(brain, parent, selfName);
  try {
    WalkDescription(DataNode(brain.GetArchitectureFile()), selfName, reporter);
  } catch (const Exception& e) {
    // What the walk gathered before the failure stays in the reporter and is still printed below.
    out << "cannot read " << brain.GetArchitectureFile() << " again: " << e.file << "(" << e.line
        << "): " << e.message << "\n";
  }
  reporter.Others(&brain);
  out << "registered:\n" << OrNothing(reporter.registered);
  out << "wired:\n" << OrNothing(reporter.wired);
  out << "polled:\n" << OrNothing(reporter.polled);
  // The warnings have no heading, so without any of them nothing is printed here.
  out << reporter.ignored.str();
}

// The knowledge file's top-level nodes that no registered component got: the file is
// read again, as the real start read it.  A missing file is none to report (knowledge
// is optional), a broken one is.
void DescribeKnowledge(std::ostream& out, const Architecture& brain) {
  const std::string& file = brain.GetKnowledgeFile();
  std::error_code missing;
  // This overload returns false instead of throwing when the path cannot be examined, so such a
  // file is passed over like a missing one.
  if (!std::filesystem::exists(file, missing)) return;
  try {
    const DataNode knowledge(file);
    for (const DataNode& node : knowledge.children)
      if (brain.GetComponents().count(node.FirstValue()) == 0)
        out << "warning: the knowledge for '" << node.FirstValue() << "' in " << file
            << " reached no component: none is registered under that name\n";
  } catch (const Exception& e) {
    out << "warning: no component got any knowledge: " << file << " cannot be read: " << e.file
        << "(" << e.line << "): " << e.message << "\n";
  }
}

void DescribeBody(std::ostream& out, Body& body, const HostedComponent& brain,
                  const std::vector<std::string>& refused) {
  std::string accepted, refusedText;
  for (const Offer& offer : BodyOffers(body)) {
    // `refused` holds names only, so an offer it does not name counts as accepted. With offers
    // "motion" and "debug" and `refused` holding "debug", the first goes to the accepted text and
    // the second to the refused one.
    const bool no = std::find(refused.begin(), refused.end(), offer.name) != refused.end();
    std::string& list = no ? refusedText : accepted;
    list += (list.empty() ? "" : ", ") + offer.name + " v" +
            std::to_string(offer.interface->GetVersion());
  }
  out << "body interfaces accepted: " << (accepted.empty() ? "none" : accepted) << "\n";
  out << "body interfaces refused: " << (refusedText.empty() ? "none" : refusedText) << "\n";
  // A service is named only when the brain takes it: most pass them over.
  if (!OffersServices(brain)) return;
  for (const Offer& offer : ServiceOffers(body))
    if (std::find(refused.begin(), refused.end(), offer.name) == refused.end())
      out << "host service accepted: " << offer.name << " v" << offer.interface->GetVersion()
          << "\n";
}

} // namespace

namespace {

// The check of one brain in `body`: whether it would start.
bool CheckBrain(std::ostream& out, const BrainSetup& setup, Body& body) {
  out << "brain: module " << setup.module << " from " << setup.library << "\n";
  out << "brain directory: " << setup.directory << "\n";
  // It outlives the brain, which hands its children back to it; the profilers it serves
  // report nothing, since nothing ticks.
  HostArchitecture parent(true);
  // Declared outside the try block so that a brain whose start failed halfway can still be shut
  // down below.
  std::unique_ptr<HostedComponent> brain;
  bool starts = true;
  try {
    brain = CreateBrain(setup);
    const AnimatStart start = DescribeBrain(*brain);
    out << "the run calls the brain " << start.label
        << (start.phased ? " and reads its phases\n" : " and reads no phases of it\n");
    // The start has to come before the describing, which reads the tables that it fills.
    const std::vector<std::string> refused = StartBrain(*brain, setup, parent, body);
    if (const auto* architecture = dynamic_cast<const Architecture*>(brain->Get())) {
      DescribeArchitecture(out, *architecture, parent);
      DescribeKnowledge(out, *architecture);
    } else
      out << "the brain is no architecture: it reads no description\n";
    DescribeBody(out, body, *brain, refused);
    out << "the host takes 'Execute' from " << setup.module << " and calls it once per tick\n";
  } catch (const HostError& e) {
    out << "the run would not start: " << e.what() << "\n";
    starts = false;
  }
  // Null when CreateBrain threw: there is then nothing to shut down.
  if (brain != nullptr) {
    try {
      brain->Shutdown();
    } catch (const HostError& e) {
      // A failed shut-down makes the answer false even when the start went well.
      out << "the brain would not shut down cleanly: " << e.what() << "\n";
      starts = false;
    }
  }
  return starts;
}

} // namespace

bool Check(std::ostream& out, World& world, const std::string& worldName, const BrainSetup& setup) {
  DescribeWorld(out, world, worldName);
  // Each brain once, in the body of the first animat that it drives.
  const WorldBrains brains = BrainsOf(world, setup);
  bool starts = true;
  for (std::size_t k = 0; k < brains.setups.size(); ++k) {
    // The index of the first animat whose entry in `of` is k. With `of` = {0, 1, 0}, brain 0 is
    // checked in the body of animat 0 and brain 1 in that of animat 1, while animat 2 gets no
    // check of its own.
    const std::size_t first = static_cast<std::size_t>(
        std::find(brains.of.begin(), brains.of.end(), k) - brains.of.begin());
    if (world.animats.size() > 1) {
      out << "the brain of";
      for (std::size_t i = 0; i < brains.of.size(); ++i)
        if (brains.of[i] == k) out << " " << world.animats[i].name;
      out << ":\n";
    }
    Body body(world, first);
    // CheckBrain stands left of && so that it runs even when `starts` is already false; the other
    // way round, one failing brain would keep the later ones from being checked.
    starts = CheckBrain(out, brains.setups[k], body) && starts;
  }
  if (starts) out << "the run would start\n";
  return starts;
}

}} // namespace zelk::sim
