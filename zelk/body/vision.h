// The body's vision: spatial (free space around the body) and symbolic (the entities
// that the body perceives).
#pragma once

#include <vector>

#include <zelk/taxonomy.h>
#include <zelk/vector.h>

namespace zelk { namespace body { namespace vision {

// Entity records perceived on one tick.  Each pointer addresses a record that begins
// with an Entity value; it stays valid only during the tick that fetched it.
using EntityList = std::vector<const Entity*>;

class iSpace {
public:
  static constexpr int kVersion = 1;

  // Slot 0: distance in world units from the body to the first obstacle along the
  // direction (body-frame angles), or the vision range when nothing is in the way.
  virtual float GetFreeDistance(const Angles& direction) = 0;

protected:
  ~iSpace() = default;
};

class iSymbolic {
public:
  static constexpr int kVersion = 4;

  // Slot 0: appends the entities that the body perceives to `list`, which the caller
  // owns and passes in empty.
  virtual void GetVisible(EntityList& list) = 0;
  // Slot 1: the position of a perceived entity relative to the body: pitch positive
  // below the horizon, yaw positive to the body's negative-y side, distance.
  virtual void GetPosition(const Entity* entity, PolarPosition& out) = 0;

protected:
  ~iSymbolic() = default;
};

}}} // namespace zelk::body::vision
