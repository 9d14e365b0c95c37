#include <zelk/factory.h>

#include <zelk/exception.h>

namespace zelk {

Factory::Factory() = default;

Factory::Factory(const std::string& module) { Registry().modules[module] = this; }

Factory::~Factory() {
  for (auto& entry : modules) delete entry.second;
}

Component* Factory::CreateComponent() {
  throw Exception("CreateComponent() called for an uninstanciated factory.", "factory", __LINE__);
}

void Factory::DeleteComponent(Component*) {
  throw Exception("DeleteComponent() called for an uninstanciated factory.", "factory", __LINE__);
}

// One registry per module: the function-local object lives in this module's copy of the
// framework and is destroyed when the module unloads (at exit for a program).
Factory& Factory::Registry() {
  static Factory registry;
  return registry;
}

Component* Factory::Create(const std::string& module) {
  Factory& registry = Registry();
  auto found = registry.modules.find(module);
  if (found == registry.modules.end())
    throw Exception(module + " is an unknown module.", "factory", __LINE__);
  Factory* factory = found->second;
  Component* component = factory->CreateComponent();
  if (component == nullptr)
    throw Exception("Failed to create component " + module + ".", "factory", __LINE__);
  try {
    registry.owners.Enter(component, factory);
  } catch (...) {
    factory->DeleteComponent(component); // never leave a component nobody can delete
    throw;
  }
  return component;
}

bool Factory::Knows(const std::string& module) { return Registry().modules.count(module) > 0; }

void Factory::Delete(Component* component) {
  if (!HandBack(component))
    throw Exception("Unknown component cannot delete.", "factory", __LINE__);
}

bool Factory::HandBack(Component* component) { return Registry().owners.HandBack(component); }

} // namespace zelk
