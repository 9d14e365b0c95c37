// The component model: components trade interface objects by name.
//
// A component hands out an interface object with Export(name) and accepts one with
// Import(name, interface); the receiver converts the Interface pointer to the service
// interface that it expects with dynamic_cast.
#pragma once

#include <cstdint>
#include <string>

#include <zelk/exception.h>

class DataNode;

namespace zelk {

// The knowledge tree (zelk/data.h) is zelk::DataNode as well as ::DataNode.
using ::DataNode;

class Architecture;

// The argument of Broadcast and Receive: one pointer-sized value that the framework
// passes through unchanged and never inspects.
using Message = void*;

// Base of every exported interface object.  A concrete interface object derives from
// Interface first and from the service interface that it implements second.
class Interface {
public:
  // `version`: major version in bits 16 to 31, minor version in bits 0 to 7; bits 8 to
  // 15 take no part in the compatibility test.
  Interface(const std::string& name, int32_t version);

  int32_t GetVersion() const { return version; }
  const std::string& GetName() const { return name; }
  // An importer may leave a pointer to itself here; the exporting side may read it.
  void SetClient(void* pointer) { client = pointer; }
  void* GetClient() const { return client; }

  virtual ~Interface();
  // Destroys the object; its holder calls this when it no longer needs it.
  virtual void Release();

protected:
  int32_t version;
  std::string name;
  void* client;
};

// True when `have` (the offered version) satisfies `want` (the required one): equal
// major versions and an offered minor version at least the required one.
bool IsCompatible(int32_t have, int32_t want);

// Base of every component.  The virtual operations stand in their slot order.
class Component {
public:
  explicit Component(const std::string& name);

  // The component's own name: the kind of component, never changed.
  std::string GetName() const { return name; }
  // The enclosing architecture; only an architecture's Init(data, parent) stores it.
  Architecture* GetParent() const { return parent; }

  virtual void Load(const DataNode& data);                                  // 0: nothing
  virtual void Init(const DataNode& data, Architecture* parent);            // 1: Load(data)
  virtual void Init();                                                      // 2: nothing
  virtual void Save(DataNode& data);                                        // 3: nothing
  virtual void Done(DataNode& data);                                        // 4: Save(data)
  virtual void Done();                                                      // 5: nothing
  virtual void AddComponent(const std::string& name, Component* component); // 6
  virtual void Receive(Message message);                                    // 7: nothing
  virtual void Broadcast(Message message);                                  // 8: to the parent
  virtual bool Import(const std::string& name, Interface* interface);       // 9: false
  virtual Interface* Export(const std::string& name);                       // 10: throws
  virtual ~Component();                                                     // 11

protected:
  std::string name;
  Architecture* parent;
};

} // namespace zelk
