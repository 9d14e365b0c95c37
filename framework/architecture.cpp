#include <zelk/architecture.h>

#include <exception>
#include <string>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>

namespace zelk {

namespace {

const char* const kBackend = "Backend";

// What the exception being handled is, in one line: a framework exception in its located
// form, a standard one by its what(); anything else has nothing to show.
std::string WhatIsHandled() {
  std::string text;
  try {
    throw;
  } catch (const Exception& e) {
    text = e.file + "(" + e.line + "): " + e.message;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "an exception of unknown type";
  }
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The warning for a component's Load that raised, and a line with what it raised.  Called
// inside the handler.
void LoadRaised(const std::string& target) {
  Warning(target + "::Load() raised an exception.");
  try {
    Warning(target + "::Load() raised: " + WhatIsHandled());
  } catch (...) {
    // Without memory to say more, the first line has said it.
  }
}

} // namespace

Architecture::Architecture(const std::string& name)
    : Component(name),
      pollTick(0),
      architectureFile("Architecture.xml"),
      knowledgeFile("Knowledge.xml") {}

// The registered components are not ours to delete here: Done(data) hands them back.
Architecture::~Architecture() = default;

void Architecture::Init(const DataNode& data, Architecture* parent) {
  this->parent = parent;
  Load(data);
  // Joined as they are: a directory has to bring its own trailing separator.
  architectureFile = data.Lookup("directory") + architectureFile;
  knowledgeFile = data.Lookup("directory") + knowledgeFile;
  LoadArchitecture();
  // Map iterators stay valid if a component registers another one while starting.
  for (auto& record : components) {
    if (record.second.component == this) continue;
    try {
      record.second.component->Init();
    } catch (...) {
      Warning(record.first + "::Init() raised an exception.");
    }
  }
  Init();
}

void Architecture::LoadArchitecture() {
  const DataNode description(architectureFile);
  std::string self = description.Lookup("name");
  if (self.empty()) self = name;
  RecordOf(self).SetComponent(this);

  Connect(description, self);
  Wire();

  // Knowledge is optional: a missing or broken file, or any failure outside a
  // component's own Load, silently ends the dispatch.
  try {
    const DataNode knowledge(knowledgeFile);
    for (const DataNode& node : knowledge.children) {
      const std::string target = node.FirstValue();
      auto found = components.find(target);
      if (found == components.end()) continue;
      try {
        found->second.component->Load(node);
      } catch (...) {
        LoadRaised(target);
      }
    }
  } catch (...) {
  }
}

void Architecture::Done(DataNode& data) {
  for (auto& record : components) {
    try {
      record.second.component->Done();
    } catch (...) {
      Warning(record.first + "::Done() raised an exception.");
    }
  }
  Save(data);
  // The polled interfaces belong to the components about to be deleted, and the
  // architecture is not run again after this.
  pollList.clear();
  for (auto& record : components) {
    Component* component = record.second.component;
    if (component == this || component->GetName() == kBackend) continue;
    RemoveComponent(component);
  }
}

void Architecture::AddComponent(const std::string& name, Component* component) {
  RecordOf(name).SetComponent(component);
}

ComponentRecord& Architecture::RecordOf(const std::string& name) {
  return components.try_emplace(name, &importNodes).first->second;
}

void Architecture::Broadcast(Message message) {
  Component::Broadcast(message);
  for (auto& record : components) record.second.component->Receive(message);
}

Component* Architecture::RetrieveComponent(const std::string& type) {
  if (Factory::Knows(type)) {
    try {
      return Factory::Create(type);
    } catch (...) {
      // Whatever our own factory says, the parent chain gets its chance.
    }
  }
  if (parent != nullptr) return parent->RetrieveComponent(type);
  throw Exception("Cannot retrieve component " + type, "architecture", __LINE__);
}

void Architecture::RemoveComponent(Component* component) {
  bool handedBack = false;
  try {
    handedBack = Factory::HandBack(component);
  } catch (...) {
    // Whatever our own factory says, the parent chain gets its chance.
  }
  if (!handedBack) HandUp(component);
}

// Made by another module's factory, or refused by our own: up the chain it goes.
void Architecture::HandUp(Component* component) {
  if (parent != nullptr) {
    parent->RemoveComponent(component);
    return;
  }
  throw Exception("Cannot remove component " + component->GetName(), "architecture", __LINE__);
}

} // namespace zelk
