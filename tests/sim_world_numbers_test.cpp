// The numbers of world files: which texts are numbers, which are numbers that are not
// finite, and which are not numbers at all.  The reading converts plain decimals straight
// from their characters and must accept and refuse exactly what the stream reading
// (boost::lexical_cast<double>) that world files were always read with does.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include "world/element_reader.h"

using namespace zelk::sim;

namespace {

// The stream reading's answer for `text`.
std::optional<double> StreamReading(const std::string& text) {
  try {
    return boost::lexical_cast<double>(text);
  } catch (const boost::bad_lexical_cast&) {
    return std::nullopt;
  }
}

// The same answer: both nothing, or the same number to the bit (a NaN with the same sign).
bool Same(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return !a && !b;
  if (std::isnan(*a) || std::isnan(*b))
    return std::isnan(*a) && std::isnan(*b) && std::signbit(*a) == std::signbit(*b);
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

constexpr double kNone = -12345.678; // marks "not a number" in the table below
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WorldNumbers, TextsReadAsTheyAlwaysHave) {
  const struct {
    const char* text;
    double value; // kNone: not a number
  } cases[] = {
      {"12", 12},
      {"-3.5", -3.5},
      {"+2", 2},
      {"+.5", 0.5},
      {".5", 0.5},
      {"5.", 5},
      {"-.5", -0.5},
      {"007", 7},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-3", 0.0025},
      {"5.e2", 500},
      {"0.1", 0.1},
      {"1e-400", 0},          // below the smallest number: zero
      {"4.9e-324", 4.9e-324}, // the smallest number of all
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"1e400", kNone}, // beyond the largest number
      {"-1e400", kNone},
      {"", kNone},
      {"+", kNone},
      {"-", kNone},
      {".", kNone},
      {"-.", kNone},
      {"1e", kNone},
      {"1e+", kNone},
      {"1.e", kNone},
      {"e5", kNone},
      {".e5", kNone},
      {" 1", kNone},
      {"1 ", kNone},
      {"1 2", kNone},
      {"0x10", kNone},
      {"1.2.3", kNone},
      {"1e5.3", kNone},
      {"1e5e3", kNone},
      {"+-1", kNone},
      {"--1", kNone},
      {"1,5", kNone},
      {"12abc", kNone},
      {"infin", kNone},
      {"infinity!", kNone},
      {"nan(", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> read = ReadDouble(c.text);
    if (c.value == kNone) {
      EXPECT_FALSE(read.has_value()) << *read;
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, c.value);
    }
    EXPECT_TRUE(Same(read, StreamReading(c.text)));
  }
  // The sign of a zero is kept, and the NaNs are numbers that are not finite.
  EXPECT_TRUE(std::signbit(ReadDouble("-0").value()));
  EXPECT_TRUE(std::signbit(ReadDouble("-1e-400").value()));
  for (const char* nan : {"nan", "NaN", "-nan", "nan()", "nan(123)", "+NAN(x_y)"}) {
    SCOPED_TRACE(nan);
    ASSERT_TRUE(ReadDouble(nan).has_value());
    EXPECT_TRUE(std::isnan(*ReadDouble(nan)));
  }
}

// Every text of up to three pieces from a set of number-like pieces reads as the stream
// reads it: the same numbers to the bit and the same refusals.
TEST(WorldNumbers, EveryTextOfNumberLikePiecesReadsAsTheStreamReadsIt) {
  const std::vector<std::string> pieces = {
      "",     "+", "-", "0", "1",   "12",    "9007199254740993",
      ".",    "e", "E", "5", "300", "e-400", "e400",
      " ",    "x", "(", ")", "in",  "f",     "nan",
      "inity"};
  std::vector<std::string> texts{""};
  for (int length = 0; length < 3; ++length) {
    const std::size_t before = texts.size();
    for (std::size_t i = 0; i < before; ++i)
      for (const std::string& piece : pieces) texts.push_back(texts[i] + piece);
  }
  int numbers = 0, differ = 0;
  for (const std::string& text : texts) {
    const std::optional<double> read = ReadDouble(text), stream = StreamReading(text);
    if (read) ++numbers;
    if (!Same(read, stream) && ++differ <= 10)
      ADD_FAILURE() << "\"" << text << "\" reads as " << (read ? std::to_string(*read) : "nothing")
                    << ", the stream reads " << (stream ? std::to_string(*stream) : "nothing");
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(numbers, 1000); // the pieces make many numbers, not only refusals
}

} // namespace
