// Reading one element of a world-style XML file (sim/world/world_xml.h): each attribute
// asked for by name and checked as it is read, every error "file:line: <tag> what".  The
// world file's reader and the scenario reader share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "framework/extensions/shortened.h"
#include "world/seeded.h"
#include "world/world.h"
#include "world/world_file.h"
#include "world/world_xml.h"

namespace zelk { namespace sim {

// `v` as messages show it, to six significant digits ("0.5", "1e+06").
std::string Fmt(double v);
// "a, b, c" of the first `most` names, with "..." when there are more.
std::string List(const std::vector<std::string>& names, std::size_t most = 16);

// The number that an attribute's text writes: an optional sign and decimal digits with
// an optional point and exponent ("+1.5", "-.5", "2e-3"), or "inf", "infinity", "nan"
// and "nan(...)" in any case with an optional sign, which give numbers that are not
// finite.  Nothing for any other text (blanks, hexadecimal, a trailing "e"), and
// nothing for a number beyond the range of double ("1e999").
std::optional<double> ReadDouble(const std::string& text);

// Reads one element's attributes.  Every attribute that the reading asks for, present
// or not, is one that the element allows, so a new attribute is one more call in the
// element's reading; Finish refuses any other attribute and lists the allowed ones.
class ElementReader {
public:
  ElementReader(const WorldElement& e, const std::string& shown) : e(e), shown(shown) {}

  [[noreturn]] void Fail(const std::string& what) const { FailAt(e, what); }
  [[noreturn]] void FailAt(const WorldElement& at, const std::string& what) const {
    throw WorldError(shown + ":" + std::to_string(at.line) + ": " + what);
  }
  std::string Tag() const { return "<" + Shortened(e.tag) + ">"; }

  // The attribute's text, or null when the element lacks it.
  const std::string* Find(const char* name) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      allowed.emplace_back(name);
    for (const auto& [key, value] : e.attributes)
      if (key == name) return &value;
    return nullptr;
  }
  bool Has(const char* name) { return Find(name) != nullptr; }
  std::string Text(const char* name, const std::string& fallback) {
    const std::string* text = Find(name);
    return text ? *text : fallback;
  }

  // A finite number; required when there is no fallback.
  double Number(const char* name) {
    const std::string* text = Find(name);
    if (!text) Fail(Tag() + " needs the attribute '" + name + "'");
    return Parsed(name, *text, *text);
  }
  // A number that may be given as a range, "low..high": with a seed it is drawn from the
  // element's stream (Draw), without one it is the range's midpoint.  Every such
  // attribute takes one number from the stream, whether it is there, a range or a plain
  // number, so that making one of them a range leaves the others' numbers as they were.
  double Varied(const char* name) { return VariedOr(name, nullptr); }
  double Varied(const char* name, double fallback) { return VariedOr(name, &fallback); }
  // The stream that the element's ranges draw from; null: no seed.
  void Draw(SeedStream* stream) { draws = stream; }
  double Number(const char* name, double fallback) { return Has(name) ? Number(name) : fallback; }
  // A finite number, or nothing when the element lacks the attribute.
  std::optional<double> Optional(const char* name) {
    if (!Has(name)) return std::nullopt;
    return Number(name);
  }
  // Sizes and speeds: above 0 and no larger than a world can sensibly hold.
  double Positive(const char* name, double fallback, double most = 1e6) {
    const double v = Number(name, fallback);
    if (!(v > 0)) Fail(Tag() + " " + name + " must be greater than 0");
    if (v > most) Fail(Tag() + " " + name + " must be at most " + Fmt(most));
    return v;
  }
  double NotNegative(const char* name, double fallback, double most = 1e6) {
    const double v = Number(name, fallback);
    if (v < 0) Fail(Tag() + " " + name + " must not be negative");
    if (v > most) Fail(Tag() + " " + name + " must be at most " + Fmt(most));
    return v;
  }
  // A place or a height: any number no farther from 0 than kFarthestCoordinate.
  double Coordinate(const char* name) { return Within(name, Number(name)); }
  // `v`, the attribute `name`'s value, refused when it lies farther from 0 than
  // kFarthestCoordinate.
  double Within(const char* name, double v) const {
    if (std::fabs(v) > kFarthestCoordinate)
      Fail(Tag() + " " + name + " must be between " + Fmt(-kFarthestCoordinate) + " and " +
           Fmt(kFarthestCoordinate));
    return v;
  }
  double Coordinate(const char* name, double fallback) {
    return Has(name) ? Coordinate(name) : fallback;
  }
  int Integer(const char* name, int fallback, int least, int most) {
    const std::string* text = Find(name);
    if (!text) return fallback;
    int v = 0;
    try {
      v = boost::lexical_cast<int>(*text);
    } catch (const boost::bad_lexical_cast&) {
      Fail(Tag() + " " + name + "=\"" + Shortened(*text) + "\" is not a whole number");
    }
    if (v < least) Fail(Tag() + " " + name + " must be at least " + std::to_string(least));
    if (v > most) Fail(Tag() + " " + name + " must be at most " + std::to_string(most));
    return v;
  }
  // A colour for the replay: "#" and six hexadecimal digits.
  std::string Colour(const char* name) {
    std::string text = Text(name, "");
    if (!text.empty() && !IsColour(text))
      Fail(Tag() + " " + name + "=\"" + Shortened(text) + "\" is not a colour like #d55e00");
    return text;
  }
  bool Flag(const char* name, bool fallback) {
    const std::string* text = Find(name);
    if (!text) return fallback;
    if (*text != "true" && *text != "false")
      Fail(Tag() + " " + name + " must be true or false, not '" + Shortened(*text) + "'");
    return *text == "true";
  }

  // Refuses the attributes that the reading did not ask for.
  void Finish() const {
    for (const auto& attribute : e.attributes) {
      const std::string& key = attribute.first;
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        Fail(Tag() + " has no attribute '" + Shortened(key) + "' (allowed: " + List(allowed) + ")");
    }
  }
  void NoChildren() const {
    if (!e.children.empty()) FailAt(e.children[0], Tag() + " holds no elements");
  }

  const WorldElement& e;

private:
  double Parsed(const char* name, const std::string& text, const std::string& whole) const {
    const std::optional<double> read = ReadDouble(text);
    if (!read)
      Fail(Tag() + " " + name + "=\"" + Shortened(whole) + "\" is not a number" +
           (&text == &whole ? "" : " range"));
    const double v = *read;
    if (!std::isfinite(v))
      Fail(Tag() + " " + name + "=\"" + Shortened(whole) + "\" is not a finite number" +
           (&text == &whole ? "" : " range"));
    return v;
  }
  double VariedOr(const char* name, const double* fallback) {
    const double share = draws ? draws->Uniform() : 0.5;
    const std::string* text = Find(name);
    if (!text) {
      if (!fallback) Fail(Tag() + " needs the attribute '" + name + "'");
      return *fallback;
    }
    const std::size_t dots = text->find("..");
    if (dots == std::string::npos) return Parsed(name, *text, *text);
    const std::string lowText = text->substr(0, dots), highText = text->substr(dots + 2);
    const double low = Parsed(name, lowText, *text), high = Parsed(name, highText, *text);
    if (low > high)
      Fail(Tag() + " " + name + "=\"" + Shortened(*text) + "\" is a range from high to low");
    return low + (high - low) * share;
  }

  const std::string& shown;
  std::vector<std::string> allowed;
  SeedStream* draws = nullptr;
};

}} // namespace zelk::sim
