// The component factory: module names to components and back.
//
// Every module that carries the framework has a registry of its own, filled only by the
// factories constructed in that module.  A factory registers itself under its module
// name when it is constructed, and the registry owns it from then on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace zelk {

class Component;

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
  // Whether this module's registry holds a factory for `module`, and whether one of its
  // factories made `component`: an architecture asks before it tries, and hands what
  // its own module does not know up its parent chain without an exception on the way.
  static bool Knows(const std::string& module);
  static bool Made(Component* component);

  std::map<std::string, Factory*> modules;
  // By address, so that handing a component back costs the same however many live.
  std::unordered_map<Component*, Factory*> owners;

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
