/*
 * Collects the style names, value names and numbers reported through the interface until Take
 * hands them over. Styles and names travel once, as they are given, while the lists of known codes
 * and names stay, so that limits and value numbers hold across calls of Take. A call that breaks a
 * rule goes to the body's Refuse with its arguments spelled out.
 */
#include "world/annotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/extensions/shortened.h"
#include "world/body.h"

namespace zelk { namespace sim {

namespace {

// Marks a value with no report since the last Take; ReportValue refuses NaN, so a report can't be
// mistaken for it.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// A text as a call had it, quoted and shortened for a warning.
std::string Quoted(const char* text) {
  if (text == nullptr) return "null";
  return "\"" + Shortened(std::string_view(text, strnlen(text, 200))) + "\"";
}

} // namespace

AnnotateInterface::AnnotateInterface(Body& body)
    : Interface(kName, services::debug::iAnnotate1::kVersion), body(body) {}

// Returns the reason for refusing a name, or null when it is fit to keep. The scan stops one byte
// past the limit, enough to tell too long from just fitting.
const char* AnnotateInterface::Unkept(const char* name) {
  if (name == nullptr) return "is null";
  const std::size_t length = strnlen(name, kLongestName + 1);
  if (length == 0) return "is empty";
  if (length > kLongestName) return "is longer than the 100 bytes that the host keeps";
  return nullptr;
}

void AnnotateInterface::NameStyle(const int32_t& style, const char* name, const char* colour) {
  auto call = [&] { return "NameStyle(" + std::to_string(style) + ", " + Quoted(name) + ")"; };
  if (const char* why = Unkept(name))
    return body.Refuse(Body::Refusal::kStyleName, call() + ": the name " + why);
  // The codes stay sorted for this search: with 2 and 5 known, 4 goes in before 5. A known code
  // skips the limit, so it can be renamed even when the list is full.
  const auto at = std::lower_bound(styleCodes.begin(), styleCodes.end(), style);
  if (at == styleCodes.end() || *at != style) {
    if (styleCodes.size() >= kMostStyles)
      return body.Refuse(Body::Refusal::kStyleName, call() + " names a style more than the " +
                                                        std::to_string(kMostStyles) +
                                                        " that the host keeps");
    styleCodes.insert(at, style);
  }
  DebugStyle named{style, name, ""};
  if (colour != nullptr && *colour != '\0') {
    // Eight bytes are one more than #d55e00 has, so a longer text is not cut down to a valid
    // colour. A refused colour still leaves the style named, with its colour empty.
    const std::string given(colour, strnlen(colour, 8));
    if (IsColour(given))
      named.colour = given;
    else
      body.Refuse(Body::Refusal::kStyleColour,
                  call() + " gives " + Quoted(colour) + ", which is no colour like #d55e00");
  }
  pending.styles.push_back(std::move(named));
  body.annotated = true;
}

int32_t AnnotateInterface::NameValue(const char* name) {
  auto call = [&] { return "NameValue(" + Quoted(name) + ")"; };
  if (const char* why = Unkept(name)) {
    body.Refuse(Body::Refusal::kValueName, call() + ": the name " + why);
    return -1;
  }
  // A value's number is its index here, so naming it again returns the same number and adds
  // nothing.
  const auto known = std::find(valueNames.begin(), valueNames.end(), name);
  if (known != valueNames.end()) return static_cast<int32_t>(known - valueNames.begin());
  if (valueNames.size() >= kMostValues) {
    body.Refuse(Body::Refusal::kValueName, call() + " names a value more than the " +
                                               std::to_string(kMostValues) +
                                               " that the host keeps");
    return -1;
  }
  valueNames.emplace_back(name);
  pending.names.emplace_back(name);
  pending.values.push_back(kNone);
  body.annotated = true;
  return static_cast<int32_t>(valueNames.size() - 1);
}

void AnnotateInterface::ReportValue(const int32_t& value, const double& number) {
  auto call = [&] {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", number);
    return "ReportValue(" + std::to_string(value) + ", " + shown + ")";
  };
  if (value < 0 || static_cast<std::size_t>(value) >= valueNames.size())
    return body.Refuse(Body::Refusal::kValueReport, call() + " reports a value never named");
  if (!std::isfinite(number))
    return body.Refuse(Body::Refusal::kValueNumber,
                       call() + " reports a number that is not finite");
  pending.values[static_cast<std::size_t>(value)] = number;
}

void AnnotateInterface::Take(Annotations& into) {
  // The values are copied, not swapped: ReportValue indexes them by value number, so the pending
  // list must keep one slot for each name known.
  into.styles.swap(pending.styles);
  into.names.swap(pending.names);
  into.values.assign(pending.values.begin(), pending.values.end());
  pending.styles.clear();
  pending.names.clear();
  std::fill(pending.values.begin(), pending.values.end(), kNone);
}

}} // namespace zelk::sim
