// The architecture description below its root element, walked in one place.
//
// The architecture's Connect and every other reader of a description (zelk-sim's check
// mode, for one) are visitors of this one walk, with this one period conversion, so
// that they cannot disagree on names, scopes or intervals.
//
//   "component" name= type=  a component of the module `type`, registered as `name`
//                            (the type when the name is empty); the elements inside it
//                            belong to it
//   "interface" name= type= source=
//                            the scope component imports under `name` (or the type)
//                            what `source` exports under `type`
//   "update" period=         the scope component is polled every period * 10 ticks
//   "import", "scope"        grouping only: the elements inside belong to the scope
//   anything else            ignored, with everything inside it (and so is any element
//                            inside an "interface" or an "update")
#pragma once

#include <cstdint>
#include <string>

class DataNode;

namespace zelk {

// The knowledge tree (zelk/data.h) is zelk::DataNode as well as ::DataNode.
using ::DataNode;

// The interval in ticks of a polling period given in units of ten ticks: the single-
// precision value times ten in double precision, truncated toward zero.  Anything below
// one tick (zero, negative, NaN) polls every tick, and anything past the counter's range
// as rarely as the counter allows, every 2147483647 ticks.
int32_t PollInterval(float period);

// What the walk meets, in document order.  `scope` is the registered name of the
// component that the element belongs to.
class DescriptionVisitor {
public:
  // A "component" element.  The elements inside it are walked next, with `name` as
  // their scope.
  virtual void OnComponent(const std::string& scope, const std::string& name,
                           const std::string& type) = 0;
  // An "interface" element.
  virtual void OnInterface(const std::string& scope, const std::string& name,
                           const std::string& type, const std::string& source) = 0;
  // An "update" element whose "period" text converts to `interval` ticks.
  virtual void OnUpdate(const std::string& scope, const std::string& period, int32_t interval) = 0;
  // An "update" element whose "period" is missing or no number, met just before the walk
  // raises boost::bad_lexical_cast for it.  Nothing by default.
  virtual void OnBadPeriod(const std::string& scope, const std::string& period);
  // An element that no rule reads (a misspelt "updte", say), skipped with everything
  // inside it; `element` is its node, its tag the first value.  The attributes of an
  // element are no elements: an element's first children that hold exactly a name and a
  // value are taken as attributes (so an element that holds one CDATA section and
  // nothing else, placed before any other element, passes for one).  Nothing by default.
  virtual void OnIgnored(const std::string& scope, const DataNode& element);

protected:
  ~DescriptionVisitor() = default;
};

// Walks the elements below `node`, depth first in document order, with a stack of its
// own so that a description of any depth is safe.  A "period" that is missing or no
// number raises boost::bad_lexical_cast, and whatever a visitor raises ends the walk.
void WalkDescription(const DataNode& node, const std::string& scope, DescriptionVisitor& visitor);

} // namespace zelk
