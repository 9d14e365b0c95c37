// The host side of the brain's life: the brain library and the component modules it
// may ask for are served by DllFactories in the host's own registry, and the host
// architecture is the brain's parent, to which the brain passes the requests that its
// own (empty) registry cannot serve.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <zelk/architecture.h>

namespace zelk { namespace services {
class iExecute;
}} // namespace zelk::services

namespace zelk { namespace sim {

class Body;

// The module name under which the host serves the brain library.
extern const char* const kBrainModule;    // "QuorlBrain"
extern const char* const kProfilerModule; // "profiler"

// The brain's parent.  It has no description of its own; it only serves components
// from the host's registry and remembers what it served.
class HostArchitecture : public Architecture {
public:
  HostArchitecture();
  Component* RetrieveComponent(const std::string& type) override;
  void RemoveComponent(Component* component) override;

  std::vector<std::string> served; // module names, in order of request
  int removed = 0;
};

// A failure of the brain's life (creation, start, a tick, shut-down).
class BrainError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Drives one brain: create, Init, the five imports, Export("Execute"), ticks, Done,
// Release, delete.
class BrainHost {
public:
  // Registers the factories; nothing is loaded yet.
  BrainHost(const std::string& brainLibrary, const std::string& profilerLibrary);
  ~BrainHost(); // shuts a brain down that is still running
  BrainHost(const BrainHost&) = delete;
  BrainHost& operator=(const BrainHost&) = delete;

  // `directory` ends with "/" and holds Architecture.xml and Knowledge.xml.
  void Start(const std::string& directory, Body& body);
  void Tick();
  void Stop();
  bool Running() const { return brain != nullptr; }

  HostArchitecture host;

private:
  Component* brain = nullptr;
  Interface* executeObject = nullptr;
  services::iExecute* execute = nullptr;
};

// The text of a framework exception: "file(line): message".
std::string Describe(const Exception& e);

// The directory of the running program, with a trailing "/".
std::string ExecutableDirectory();
// The first of `candidates` (relative to the program's directory) that exists, made
// absolute; empty when none does.
std::string FindBeside(const std::vector<std::string>& candidates);
// Absolute form of a path given relative to the working directory.
std::string Absolute(const std::string& path);

}} // namespace zelk::sim
