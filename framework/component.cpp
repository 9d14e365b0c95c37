/*
 * Supplies the default behaviour of interfaces and components: most lifecycle steps do nothing,
 * the data-taking Init and Done forward to Load and Save, Import refuses, and Export throws.
 */
#include <zelk/component.h>

#include <zelk/architecture.h>

namespace zelk {

Interface::Interface(const std::string& name, int32_t version)
    : version(version), name(name), client(nullptr) {}

Interface::~Interface() = default;

// The deleting destructor frees the whole object with the deallocation function of the
// module that made it.
void Interface::Release() { delete this; }

bool IsCompatible(int32_t have, int32_t want) {
  // Bits 8 to 15 are ignored: have 0x10002 meets want 0x10001, but 0x20002 does not, since the
  // upper halves must be equal.
  return (have >> 16) == (want >> 16) && (have & 0xFF) >= (want & 0xFF);
}

Component::Component(const std::string& name) : name(name), parent(nullptr) {}

Component::~Component() = default;

void Component::Load(const DataNode&) {}

// The parent is dropped here, not stored, so `parent` stays null unless a subclass sets it.
void Component::Init(const DataNode& data, Architecture*) { Load(data); }

void Component::Init() {}

void Component::Save(DataNode&) {}

void Component::Done(DataNode& data) { Save(data); }

void Component::Done() {}

void Component::AddComponent(const std::string&, Component*) {}

void Component::Receive(Message) {}

void Component::Broadcast(Message message) {
  // Climbs first: an Architecture calls this before handing the message to its own components, so
  // the topmost one's components receive it earliest.
  if (parent != nullptr) parent->Broadcast(message);
}

bool Component::Import(const std::string&, Interface*) { return false; }

Interface* Component::Export(const std::string& requested) {
  throw Exception("Abstract component " + name +
                      " does not implement Export().  No interface found with name " + requested +
                      ".",
                  "component", __LINE__);
}

} // namespace zelk
