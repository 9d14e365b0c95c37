// The QuorlBrain: the brain of the Quorl animat, the one component of this module.
//
// Internal to the module: hosts see only zelk::Component and the interfaces that the
// brain exports.  The brain is an architecture, so it may host child components; each
// tick of its "Execute" interface polls them and then runs Think().
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_set>

#include <zelk/architecture.h>
#include <zelk/body/motion.h>
#include <zelk/body/physics.h>
#include <zelk/body/vision.h>
#include <zelk/component.h>
#include <zelk/services/debug.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>
#include <zelk/vector.h>

namespace zelk {

// The body interfaces, as Import received them; none is owned.
class QuorlBrainBase {
public:
  virtual ~QuorlBrainBase();

  body::motion::iRelative* motion = nullptr;
  body::physics::iRelative* physics = nullptr;
  body::vision::iSpace* space = nullptr; // accepted and held, never used
  body::vision::iSymbolic* visual = nullptr;
  services::debug::iVisual* debug = nullptr;
};

class QuorlBrain;

// The "Execute" interface: each call is one tick of `brain`.  Released by its holder
// with Release(), or destroyed with the brain, whichever comes first; a holder must not
// use it once the brain is deleted.  The brain's first one lies inside the brain itself
// (`inBrain`), beside the state that a tick reads: released, it goes back to the brain.
class QuorlBrainExecute : public Interface, public services::iExecute {
public:
  QuorlBrainExecute(QuorlBrain* brain, bool inBrain);
  ~QuorlBrainExecute() override; // the brain forgets it
  QuorlBrainExecute(const QuorlBrainExecute&) = delete;
  QuorlBrainExecute& operator=(const QuorlBrainExecute&) = delete;

  void Execute() override;
  void Release() override;

  QuorlBrain* brain; // not owned; null once the brain has gone
  const bool inBrain;
};

class QuorlBrain : public QuorlBrainBase, public Architecture {
public:
  QuorlBrain();
  // Destroys the "Execute" objects of this brain that nobody has released.
  ~QuorlBrain() override;

  // One tick of behaviour: wander, react to a player just seen, or go on fleeing.
  void Think();

private:
  // The first "Execute" object made, and whether a holder has it.  Before the behaviour's
  // fields, which its tick reads next.
  QuorlBrainExecute ownExecute{this, true};
  bool ownExecuteLent = false;

public:
  // The wander cycle and the flee are this brain's own: brains of one library, however
  // many, each keep their own.  Zero when the brain is made, changed only by Think().
  int32_t LoopCounter = 0;   // position in the wander cycle, 0 to 23 between ticks
  bool Fleeing = false;      // a flee is in progress
  int32_t FleeCountdown = 0; // flee ticks left, 1 to 40 while Fleeing

  Vector3 mxvPlayer; // the nearest player relative to the body, as last found
  Vector3 mxvAway1;  // the unit away direction, then the start of the away line
  Vector3 mxvAway2;  // the end of the away line
  float DegToTurn = 0;
  bool TurnCCW = false;

protected:
  // An "Execute" object: the brain's own when no holder has it, else a new one,
  // remembered until it is released or the brain goes.
  QuorlBrainExecute* MakeExecute();

private:
  friend class QuorlBrainExecute;

  // The interface, or a zelk::Exception naming it when it was never imported (or its
  // import failed the cast): a tick must not call through a null pointer.
  template <typename T> T& Need(T* interface, const char* importName) const;

  // Every "Execute" object made, apart from the brain's own, and not yet destroyed.
  // Holders do not own interfaces: an architecture that polls one, or hands it to an
  // Import, never releases it, so the brain destroys what is left when it is deleted; a
  // holder that does release one (the host) frees it exactly once, and the brain forgets
  // it.
  std::unordered_set<QuorlBrainExecute*> executes;
};

class QuorlBrainManager : public QuorlBrain {
public:
  QuorlBrainManager();
  ~QuorlBrainManager() override;

  bool Import(const std::string& name, Interface* interface) override;
  Interface* Export(const std::string& name) override;

  // Brains are made in the module's pool of brains (zelk/object_pool.h): a host that
  // ticks many of them in turn finds each beside the one before.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* brain) noexcept;
  static void operator delete(void* brain, const std::nothrow_t&) noexcept;
};

// The nearest visible entity whose kind is "player" (or below it), by the distance that
// `brain.visual` reports.  On success writes its position to `position` and, when
// `entity` is not null, the entity to *entity; otherwise writes nothing.  `brain.visual`
// must be set.
bool FindNearestPlayer(QuorlBrainBase& brain, Vector3& position, const Entity** entity);

} // namespace zelk
