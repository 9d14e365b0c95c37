// The architecture: a component that holds other components.
//
// Init(data, parent) reads an architecture description (which components, which
// interfaces pass between them, which are polled) and a knowledge file (one top-level
// element per component, handed to its Load), starts every component with Init(), and
// Done(data) stops them and hands the owned ones back to the factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include <zelk/component.h>

namespace zelk {

namespace services {
class iExecute;
} // namespace services

// One pending import: `source` exports `type`; the key it is held under is the name
// under which the importing component receives it.
struct Connection {
  std::string source;
  std::string type;
};

struct ComponentRecord {
  ComponentRecord() = default;
  // Its pending imports' nodes come from `importNodes`.
  explicit ComponentRecord(std::pmr::memory_resource* importNodes) : imports(importNodes) {}

  Component* component = nullptr;
  std::pmr::map<std::string, Connection> imports;

  // Setting the component always empties the pending imports.
  void SetComponent(Component* c) {
    component = c;
    imports.clear();
  }
};

// The component table: registered names to records, in ascending byte order.
using ComponentTable = std::pmr::map<std::string, ComponentRecord>;

struct PollEntry {
  int32_t period;                 // interval in ticks, at least 1
  services::iExecute* execute;    // not owned
  Component* component = nullptr; // whose Execute it is, not owned; for those who report
};

// The poll list: most architectures poll one component or none, and its entry lies
// inside the architecture, beside what its tick reads.
using PollList = boost::container::small_vector<PollEntry, 1>;

class Architecture : public Component {
public:
  explicit Architecture(const std::string& name);
  ~Architecture() override;

  using Component::Done;
  using Component::Init;
  void Init(const DataNode& data, Architecture* parent) override;
  void Done(DataNode& data) override;
  void AddComponent(const std::string& name, Component* component) override;
  void Broadcast(Message message) override;

  // A component of the module `type`, from the factory or else from the parent chain;
  // never null.
  virtual Component* RetrieveComponent(const std::string& type);
  // Hands the component back to the factory, or else to the parent chain.
  virtual void RemoveComponent(Component* component);

  // Reads the description: self-registration, Connect, wiring, knowledge dispatch.
  void LoadArchitecture();
  // Walks the description below `node`; `scope` is the registered name of the component
  // that the elements directly below `node` belong to.
  void Connect(const DataNode& node, const std::string& scope);
  // One tick of automatic polling.
  void Poll();

  const ComponentTable& GetComponents() const { return components; }
  const PollList& GetPollList() const { return pollList; }
  int32_t GetPollTick() const { return pollTick; }
  const std::string& GetArchitectureFile() const { return architectureFile; }
  const std::string& GetKnowledgeFile() const { return knowledgeFile; }

protected:
  // What a tick reads, first: Poll reads nothing else of the architecture.
  int32_t pollTick;

private:
  bool polling = false; // Poll never re-enters itself

protected:
  PollList pollList;

private:
  // The table's memory, apart from the components that the factory makes: its nodes in
  // one arena and its records' pending imports in another, each taken in the order the
  // description is read and given back with the architecture.  The framework never
  // erases a record and fills imports only from the description, so neither outgrows
  // what the description says.  Done walks the first and leaves the second alone, and
  // the components lie together instead of among the records.
  std::pmr::monotonic_buffer_resource tableNodes;
  std::pmr::monotonic_buffer_resource importNodes;

protected:
  ComponentTable components{&tableNodes};
  std::string architectureFile;
  std::string knowledgeFile;

private:
  class Builder; // Connect's visitor of the description walk
  void Wire();
  // RemoveComponent's way on when this module's factory did not take the component back.
  void HandUp(Component* component);
  // The record registered under `name`, made when there is none.
  ComponentRecord& RecordOf(const std::string& name);
};

} // namespace zelk
