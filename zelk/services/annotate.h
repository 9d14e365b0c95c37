// Annotation: a brain names its debug drawing styles and reports values of its own, tick
// by tick, for the host to label and plot beside what it shows of the run.
//
// Offered by the host beside the body's interfaces and never required: a component that
// does not import it is run as it always was.  The name it is offered under carries its
// major version ("annotate1" for iAnnotate1); a later interface that changes what these
// calls mean is offered under a name of its own ("annotate2") beside this one, so that a
// component built for either finds the one it was built for.  Operations added at the end
// raise kVersion's minor version, as with every interface.
//
// Texts are plain zero-terminated UTF-8, so that the interface does not depend on the
// string class of whoever built the component.
#pragma once

#include <cstdint>

namespace zelk { namespace services { namespace debug {

class iAnnotate1 {
public:
  static constexpr int kVersion = 1;
  // The name under which a host offers it.
  static constexpr const char* kName = "annotate1";

  // Slot 0: calls the drawing style `style` (the number that iVisual's DrawPoint and
  // DrawLine take) `name` in the host's legend, drawn in `colour`, "#rrggbb" (null or
  // empty: a colour of the host's choosing).  A later call for the same style replaces
  // the earlier one.  A name the host cannot take (empty, or longer than it keeps)
  // changes nothing; a colour it cannot read leaves the colour to the host.
  virtual void NameStyle(const int32_t& style, const char* name, const char* colour) = 0;
  // Slot 1: the number under which the value called `name` is reported, the same number
  // each time the same name is asked for.  -1 when the host takes no more values or
  // cannot take the name (empty, or longer than it keeps).
  virtual int32_t NameValue(const char* name) = 0;
  // Slot 2: the value numbered `value` is `number` on this tick.  A later report of the
  // same value on the same tick replaces it; a tick without a report leaves a gap in its
  // plot.  A number that is not finite, or a value never named, is not recorded.
  virtual void ReportValue(const int32_t& value, const double& number) = 0;

protected:
  ~iAnnotate1() = default;
};

}}} // namespace zelk::services::debug
