// The command line of zelk-sim.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zelk { namespace sim {

struct Options {
  bool help = false;
  bool check = false;
  bool quiet = false;
  std::string world; // empty: the built-in default world
  long ticks = -1;   // -1: as the world says
  std::string replay = "zelk-replay.html";
  bool noReplay = false;
  std::string brain; // empty: found beside the program
  std::string data;  // empty: found beside the program
};

// One line that says what is wrong with the command line.
class OptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

Options ParseOptions(const std::vector<std::string>& args);
const char* Usage();

}} // namespace zelk::sim
