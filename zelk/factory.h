// The component factory: module names to components and back.
//
// Every module that carries the framework has a registry of its own, filled only by the
// factories constructed in that module.  A factory registers itself under its module
// name when it is constructed, and the registry owns it from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelk {

class Component;
class Factory;

// The live components that a registry made, each with the factory that made it.  An
// open hash table by address, with no node per component: entering and handing back a
// component cost the same however many live, allocate nothing once the table has grown,
// and never read the component itself (a pointer to a component already gone is simply
// not found).
class OwnerTable {
public:
  OwnerTable();
  ~OwnerTable();
  OwnerTable(const OwnerTable&) = delete;
  OwnerTable& operator=(const OwnerTable&) = delete;

  // The factory entered for `component`, or null when it has none here (null included).
  Factory* Find(const Component* component) const;
  // Enters `component` (not null) under `factory`, replacing an earlier entry for it.
  // May throw std::bad_alloc, and then holds what it held.
  void Enter(const Component* component, Factory* factory);
  // Forgets `component`'s entry, if it has one; never throws.
  void Erase(const Component* component) noexcept;
  // Deletes `component` through the factory entered for it (its DeleteComponent) and
  // forgets the entry, in one look: false, and nothing done, when it has none here.  What
  // DeleteComponent throws goes to the caller, and the entry stays.
  bool HandBack(Component* component);
  std::size_t Size() const;
  bool Empty() const { return Size() == 0; }
  // The components entered, in no particular order.
  std::vector<Component*> Components() const;

private:
  class Table;
  std::unique_ptr<Table> table; // made by the first Enter
};

class Factory {
public:
  // Registers nothing; used for the registry only.
  Factory();
  // Enters this object in the registry under `module`, replacing any earlier one (which
  // the registry then neither uses nor deletes).
  explicit Factory(const std::string& module);
  // Deletes every factory held in its own `modules`.
  virtual ~Factory();

  virtual Component* CreateComponent();               // base: throws
  virtual void DeleteComponent(Component* component); // base: throws

  // This module's registry, made on first use and destroyed when the module unloads.
  static Factory& Registry();
  // A new component of the named module; throws zelk::Exception (file "factory").
  static Component* Create(const std::string& module);
  // Hands a component made by Create back to the factory that made it.
  static void Delete(Component* component);
  // Whether this module's registry holds a factory for `module`: an architecture asks
  // before it tries, and hands what its own module does not know up its parent chain
  // without an exception on the way.
  static bool Knows(const std::string& module);
  // Delete without the exception for a component that no factory of this module made:
  // false, and nothing done, for such a one (one look in the registry).  What
  // DeleteComponent throws goes to the caller.
  static bool HandBack(Component* component);

  std::map<std::string, Factory*> modules;
  OwnerTable owners;

  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;
};

// A factory for one component module held in a shared library.  The library is loaded
// by the first create, stays loaded while a component made by it lives, and is released
// when the last one is deleted.
class DllFactory : public Factory {
public:
  using CreateEntry = Component* (*)();
  using DeleteEntry = void (*)(Component*);

  // Registered under `module`; `fileName` is handed to the loader unchanged.
  DllFactory(const std::string& fileName, const std::string& module);
  ~DllFactory() override;

  void OpenLibrary();
  void CloseLibrary();
  Component* CreateComponent() override;
  void DeleteComponent(Component* component) override;

  const std::string& GetFileName() const { return fileName; }
  int32_t GetUseCount() const { return useCount; }
  bool IsLoaded() const { return libraryHandle != nullptr; }

protected:
  void* libraryHandle;
  CreateEntry createEntry;
  DeleteEntry deleteEntry;
  std::string fileName;
  int32_t useCount;
};

} // namespace zelk
