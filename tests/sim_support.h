// Helpers for the simulator's tests: a small world, the shipped taxonomy, and running
// the zelk-sim program with its output caught in files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include <zelk/taxonomy.h>

#include "world.h"

namespace simtest {

inline void LoadShippedTaxonomy() {
  if (!entityTaxonomy.Load(ZELK_SIM_DATA "/zelk/Entity.xml"))
    throw std::runtime_error("cannot read the shipped taxonomy");
}

// A 1000 x 1000 arena with its boundary, the animat at (500, 500) heading east.
inline zelk::sim::World OpenWorld() {
  zelk::sim::World w;
  w.width = 1000;
  w.depth = 1000;
  w.AddBoundary(16);
  w.animat.position = {500, 500};
  w.animat.heading = 0;
  w.animat.radius = 16;
  w.animat.speed = 30;
  w.animat.range = 400;
  w.animat.fov = 120;
  return w;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs zelk-sim with `args` (already quoted for the shell) in `dir`, through `wrapper`
// (a command that runs the program) when one is given.  A run that has not ended after
// `seconds` is killed, so a hang shows as status 137 instead of never.
inline Outcome RunSim(const std::string& dir, const std::string& args, int seconds = 300,
                      const std::string& wrapper = "") {
  std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  std::string command = "cd '" + dir + "' && timeout -s KILL " + std::to_string(seconds) + " " +
                        wrapper + " '" ZELK_SIM_EXE "' " + args + " >'" + out + "' 2>'" + err +
                        "' </dev/null";
  int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

inline int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

} // namespace simtest
