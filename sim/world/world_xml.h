// A world file's XML as the simulator's own element tree, parsed in one pass from
// expat's events, with the line of every element.  The parser is the framework's
// hardened one: no external entities, no parameter entities, expat's limit on entity
// amplification.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk { namespace sim {

// "file:line: what is wrong" (or "file: what is wrong" when no line applies).
class WorldError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One element: its tag, the line of its start tag, its attributes in file order (values
// with references replaced and outer blanks removed) and its child elements.  Text,
// comments and processing instructions are not kept.
struct WorldElement {
  std::string tag;
  int line = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<WorldElement> children;
};

// A world needs three levels (world, player, waypoint); deeper nesting is refused while
// parsing, so nothing that walks or releases the tree can run out of stack.
constexpr int kDeepestWorldNesting = 8;

// The root element of the XML text.  Throws WorldError with `shownName` and the line for
// text that is not well-formed or nests too deeply.  Memory exhaustion is raised as
// std::bad_alloc.
WorldElement ParseWorldXml(const char* text, std::size_t length, const std::string& shownName);

}} // namespace zelk::sim
