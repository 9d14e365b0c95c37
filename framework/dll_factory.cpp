#include <zelk/factory.h>

#include <zelk/exception.h>

#include "extensions/dynamic_library.h"

namespace zelk {

DllFactory::DllFactory(const std::string& fileName, const std::string& module)
    : Factory(module),
      libraryHandle(nullptr),
      createEntry(nullptr),
      deleteEntry(nullptr),
      fileName(fileName),
      useCount(0) {}

DllFactory::~DllFactory() { CloseLibrary(); }

void DllFactory::OpenLibrary() {
  if (libraryHandle != nullptr) return;
  libraryHandle = LoadDynamicLibrary(fileName);
  if (libraryHandle == nullptr) return;
  createEntry = reinterpret_cast<CreateEntry>(FindSymbol(libraryHandle, "CreateComponent_Debug"));
  deleteEntry = reinterpret_cast<DeleteEntry>(FindSymbol(libraryHandle, "DeleteComponent_Debug"));
  if (createEntry == nullptr || deleteEntry == nullptr) {
    Warning("Cannot find CreateComponent() or DeleteComponent() in " + fileName +
            ".  Make sure to compile with the _DLL symbol defined, and use the same " +
            "configuration as the ZELK platform. (Debug Mode is recommended.)");
    CloseLibrary();
  }
}

void DllFactory::CloseLibrary() {
  if (libraryHandle == nullptr) return;
  // The library must be gone from the process now; a warning says why it is not.
  const std::string staysLoaded = FreeDynamicLibrary(libraryHandle);
  libraryHandle = nullptr;
  if (!staysLoaded.empty()) Warning{staysLoaded};
}

Component* DllFactory::CreateComponent() {
  OpenLibrary();
  if (libraryHandle == nullptr) {
    Warning("Can't initialise dynamic library " + fileName);
    return nullptr;
  }
  // Raised first: should the entry throw, the exception object and its type live in the
  // library, which therefore must stay loaded.
  ++useCount;
  return createEntry();
}

void DllFactory::DeleteComponent(Component* component) {
  // With the library released the delete entry points nowhere, and a null pointer or a
  // count already at 0 would release the library under a live component.
  if (libraryHandle == nullptr || useCount <= 0 || component == nullptr)
    throw Exception("DeleteComponent() called for " + fileName +
                        " without a live component of its own.",
                    "factory", __LINE__);
  deleteEntry(component);
  if (--useCount == 0) CloseLibrary();
}

} // namespace zelk
