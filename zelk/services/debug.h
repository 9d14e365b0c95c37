// Debug drawing: points and lines in the body frame, shown by the host for the tick on
// which they were drawn.
#pragma once

#include <cstdint>

#include <zelk/vector.h>

namespace zelk { namespace services { namespace debug {

class iVisual {
public:
  static constexpr int kVersion = 1;

  // Slot 0: a point in the body frame.
  virtual void DrawPoint(const Vector3& at, const int32_t& style) = 0;
  // Slot 1: a line between two body-frame points.  `style` picks the colour; the brain
  // uses 0 to 4.
  virtual void DrawLine(const Vector3& from, const Vector3& to, const int32_t& style) = 0;

protected:
  ~iVisual() = default;
};

}}} // namespace zelk::services::debug
