// The module's entry points, the brain's classes, its imports and its one export.
#include <memory>
#include <new>
#include <typeinfo>

#include <zelk/module.h>
#include <zelk/object_pool.h>

#include "quorl_brain.h"

namespace zelk {

QuorlBrainBase::~QuorlBrainBase() = default;

QuorlBrain::QuorlBrain() : Architecture("QuorlBrain") {}

QuorlBrain::~QuorlBrain() {
  // Each one is told first that the brain has gone, so that it does not come back to
  // the set while the set is emptied.
  std::unordered_set<QuorlBrainExecute*> left;
  left.swap(executes);
  for (QuorlBrainExecute* execute : left) {
    execute->brain = nullptr;
    execute->Release();
  }
}

QuorlBrainExecute* QuorlBrain::MakeExecute() {
  if (!ownExecuteLent) {
    ownExecuteLent = true;
    return &ownExecute;
  }
  std::unique_ptr<QuorlBrainExecute> execute(new QuorlBrainExecute(this, false));
  executes.insert(execute.get());
  return execute.release();
}

QuorlBrainManager::QuorlBrainManager() = default;

QuorlBrainManager::~QuorlBrainManager() = default;

namespace {

// Every brain of this library, shared by all of them; its memory goes with the library.
ObjectPool& Brains() {
  static ObjectPool pool(sizeof(QuorlBrainManager));
  return pool;
}

} // namespace

void* QuorlBrainManager::operator new(std::size_t size) { return Brains().Allocate(size); }
void* QuorlBrainManager::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Brains().TryAllocate(size);
}
void QuorlBrainManager::operator delete(void* brain) noexcept { Brains().Free(brain); }
void QuorlBrainManager::operator delete(void* brain, const std::nothrow_t&) noexcept {
  Brains().Free(brain);
}

namespace {

// Accepts `interface` for `field` when its version satisfies `want`.  A failed version
// test leaves the field alone; a failed cast stores null, clearing an earlier import.
template <typename T> bool Accept(Interface* interface, int32_t want, T*& field) {
  if (!IsCompatible(interface->GetVersion(), want)) return false;
  field = dynamic_cast<T*>(interface);
  return true;
}

} // namespace

bool QuorlBrainManager::Import(const std::string& name, Interface* interface) {
  bool passed = false; // the version test, for a known name
  bool stored = false; // a non-null pointer now held
  // A null interface has no version to test: it is refused like a failed version test.
  if (interface != nullptr) {
    if (name == "motion") {
      passed = Accept(interface, 4, motion);
      stored = passed && motion != nullptr;
    } else if (name == "physics") {
      passed = Accept(interface, 3, physics);
      stored = passed && physics != nullptr;
    } else if (name == "space") {
      passed = Accept(interface, 1, space);
      stored = passed && space != nullptr;
    } else if (name == "visual") {
      passed = Accept(interface, 4, visual);
      stored = passed && visual != nullptr;
      // The symbolic vision learns who looks, whatever the cast gave.
      if (passed) interface->SetClient(static_cast<Component*>(this));
    } else if (name == "debug") {
      passed = Accept(interface, 1, debug);
      stored = passed && debug != nullptr;
    }
  }
  if (stored) return true;
  Warning("Component " + this->name + " cannot import interface '" + name + "'.", "module",
          __LINE__);
  return false;
}

Interface* QuorlBrainManager::Export(const std::string& name) {
  // A new object on every call: released by whoever asked for it, or destroyed with
  // the brain.
  if (name == "Execute") return MakeExecute();
  Warning("Component " + this->name + " does not export interface '" + name + "'.", "module",
          __LINE__);
  return nullptr;
}

QuorlBrainExecute::QuorlBrainExecute(QuorlBrain* brain, bool inBrain)
    : Interface("Execute", 1), brain(brain), inBrain(inBrain) {}

QuorlBrainExecute::~QuorlBrainExecute() {
  if (brain != nullptr && !inBrain) brain->executes.erase(this);
}

void QuorlBrainExecute::Release() {
  if (!inBrain) {
    delete this;
    return;
  }
  if (brain != nullptr) brain->ownExecuteLent = false;
}

void QuorlBrainExecute::Execute() {
  // A bad cast (a malformed number, say) ends this tick's polling early; the brain still
  // thinks.  Everything else goes to the caller.
  try {
    brain->Poll();
  } catch (const std::bad_cast&) {
  }
  brain->Think();
}

} // namespace zelk

ZELK_MODULE_ENTRY zelk::Component* CreateComponent_Debug() {
  zelk::QuorlBrainManager* brain = new (std::nothrow) zelk::QuorlBrainManager();
  return brain; // null when the allocation failed
}

ZELK_MODULE_ENTRY void DeleteComponent_Debug(zelk::Component* component) {
  if (component == nullptr) return;
  delete static_cast<zelk::QuorlBrainManager*>(component);
}
