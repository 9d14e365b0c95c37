// The annotation service that the host offers one animat's brain (iAnnotate1): the
// names the brain gives its drawing styles and its values, and the values it reports
// tick by tick.  What it gathers waits here until the run takes it with the next frame,
// so that what a brain names as it imports the service goes with the first tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zelk/component.h>
#include <zelk/services/annotate.h>

#include "world/world.h"

namespace zelk { namespace sim {

class Body;

// What the brain named and reported since the last frame was taken.
struct Annotations {
  std::vector<DebugStyle> styles; // styles named (or named again), in call order
  std::vector<std::string> names; // values named, numbered on from those named before
  // The tick's number for every value named so far, by the value's number; NaN where
  // the brain reported none (a reported number is always finite).
  std::vector<double> values;
};

class AnnotateInterface : public Interface, public services::debug::iAnnotate1 {
public:
  // What the host keeps: names of 1 to kLongestName bytes, kMostValues values and
  // kMostStyles named styles.
  static constexpr std::size_t kLongestName = 100;
  static constexpr std::size_t kMostValues = 64;
  static constexpr std::size_t kMostStyles = 256;

  explicit AnnotateInterface(Body& body);
  void NameStyle(const int32_t& style, const char* name, const char* colour) override;
  int32_t NameValue(const char* name) override;
  void ReportValue(const int32_t& value, const double& number) override;
  void Release() override {} // the body owns it

  // What was gathered since the last call, moved into `into`; the values then wait for
  // the next tick's reports.
  void Take(Annotations& into);

private:
  // Why the host does not keep `name`; null when it does.
  static const char* Unkept(const char* name);

  Body& body;
  Annotations pending;
  std::vector<std::string> valueNames; // every value named, by its number
  std::vector<int32_t> styleCodes;     // every style named, sorted
};

}} // namespace zelk::sim
