// The two entry points of a component module.  A host (or a DllFactory) looks them up
// by these plain names; a module exports nothing else.
#pragma once

#include <new>

#include <zelk/component.h>

// Exported under their plain C names: the only symbols that a module's dynamic symbol
// table (or a DLL's export table) holds.
#ifdef _WIN32
#define ZELK_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define ZELK_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// Defines both entry points for a component class with a default constructor:
//   ZELK_COMPONENT_MODULE(MyComponent)
// NOLINTBEGIN(bugprone-macro-parentheses): a type name in a cast takes none
#define ZELK_COMPONENT_MODULE(ComponentClass)                                \
  ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {               \
    return new (std::nothrow) ComponentClass();                              \
  }                                                                          \
  ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) { \
    delete static_cast<ComponentClass*>(component);                          \
  }
// NOLINTEND(bugprone-macro-parentheses)
