/*
 * Takes one brain through its life: the constructor registers the factories, Start creates and
 * connects the brain, Tick calls its Execute interface, and Stop saves, releases and deletes it.
 * What the brain throws in Init, Execute or Done is turned into text and leaves as a BrainError. A
 * few path helpers locate files relative to the program or the working directory.
 */
#include "host.h"

#include <filesystem>
#include <memory>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>

#include "body.h"

namespace zelk { namespace sim {

// These have external linkage only because the header declares them extern; a const at namespace
// scope is otherwise private to its source file.
const char* const kBrainModule = "QuorlBrain";
const char* const kProfilerModule = "profiler";

HostArchitecture::HostArchitecture() : Architecture("Host") {}

Component* HostArchitecture::RetrieveComponent(const std::string& type) {
  Component* c = Architecture::RetrieveComponent(type);
  // Recorded after the base call, so a request that throws leaves no entry.
  served.push_back(type);
  return c;
}

void HostArchitecture::RemoveComponent(Component* component) {
  Architecture::RemoveComponent(component);
  ++removed;
}

std::string Describe(const Exception& e) { return e.file + "(" + e.line + "): " + e.message; }

BrainHost::BrainHost(const std::string& brainLibrary, const std::string& profilerLibrary) {
  // The registry owns the factories from here on.
  new DllFactory(brainLibrary, kBrainModule);
  if (!profilerLibrary.empty()) new DllFactory(profilerLibrary, kProfilerModule);
}

BrainHost::~BrainHost() {
  try {
    Stop();
  } catch (...) {
    // Destruction goes on; Stop() already reported what it could.
  }
}

void BrainHost::Start(const std::string& directory, Body& body) {
  try {
    brain = Factory::Create(kBrainModule);
  } catch (const Exception& e) {
    throw BrainError("cannot create the brain: " + Describe(e));
  }
  // The brain learns its directory from this child node of Init's data.
  DataNode data;
  data.children.emplace_back("directory", directory);
  // An exception thrown inside the brain library has its code there, so it is done
  // with before the brain (and maybe the library) goes.
  std::string failure;
  try {
    brain->Init(data, &host);
  } catch (const Exception& e) {
    failure = "the brain could not start: " + Describe(e);
  } catch (const std::exception& e) {
    failure = std::string("the brain could not start: ") + e.what();
  } catch (...) {
    failure = "the brain could not start: an unknown exception";
  }
  for (const char* name : {"motion", "physics", "space", "visual", "debug"}) {
    // `failure` is tested first, so after a failed Init nothing is offered, and after one refusal
    // the remaining interfaces are not offered either.
    if (failure.empty() && !brain->Import(name, body.Offer(name)))
      failure = std::string("the brain refused the '") + name + "' interface";
  }
  if (failure.empty()) {
    executeObject = brain->Export("Execute");
    execute = dynamic_cast<services::iExecute*>(executeObject);
    if (!execute) failure = "the brain exports no usable 'Execute' interface";
  }
  if (!failure.empty()) {
    // A half-started brain is taken down here, so Running() is false again once the error reaches
    // the caller.
    Stop();
    throw BrainError(failure);
  }
}

// Needs a Start that succeeded and no Stop since: `execute` is null at other times.
void BrainHost::Tick() {
  try {
    execute->Execute();
  } catch (const Exception& e) {
    throw BrainError("the brain's tick failed: " + Describe(e));
  } catch (const std::exception& e) {
    throw BrainError(std::string("the brain's tick failed: ") + e.what());
  } catch (...) {
    throw BrainError("the brain's tick failed: an unknown exception");
  }
}

void BrainHost::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!brain) return;
  std::string failure;
  DataNode saved;
  try {
    brain->Done(saved);
  } catch (const Exception& e) {
    failure = "the brain's Done failed: " + Describe(e);
  } catch (const std::exception& e) {
    failure = std::string("the brain's Done failed: ") + e.what();
  } catch (...) {
    failure = "the brain's Done failed: an unknown exception";
  }
  // The Execute object's code lives in the brain library, which the last delete
  // unloads, so it is released first.
  if (executeObject) executeObject->Release();
  executeObject = nullptr;
  execute = nullptr;
  Component* gone = brain;
  // Cleared before the delete, so that a later Stop cannot delete the same component again.
  brain = nullptr;
  try {
    Factory::Delete(gone);
  } catch (const Exception& e) {
    // The first failure is the one reported; an error from Done is not replaced by one from the
    // delete.
    if (failure.empty()) failure = "cannot delete the brain: " + Describe(e);
  }
  if (!failure.empty()) throw BrainError(failure);
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return self.parent_path().string() + "/";
}

std::string FindBeside(const std::vector<std::string>& candidates) {
  const std::string base = ExecutableDirectory();
  for (const std::string& c : candidates) {
    // Plain joining of strings, which relies on the slash at the end of `base`.
    const std::string path = base + c;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    // Resolves symbolic links too; if that fails, the unresolved path is still returned, since the
    // file was found.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
  }
  return "";
}

std::string Absolute(const std::string& path) {
  // An empty path means "none" and has to stay empty rather than turn into a directory.
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}} // namespace zelk::sim
