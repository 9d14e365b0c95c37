// A program that is killed half way through writing a file: it opens the file named by
// its argument as an AtomicFile, writes part of it, and ends itself at once with status
// 9, running nothing more of its own (no destructor, no clean-up).  What the folder holds
// afterwards is what any killed writer leaves.
#include <cstdio>

#include <windows.h>

#include "system/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: killed_write FILE\n", stderr);
    return 2;
  }
  zelk::sim::AtomicFile file(argv[1]);
  if (!file.Open() || !file.Write("half of the new contents")) {
    std::fprintf(stderr, "killed_write: %s: %s\n", argv[1], file.Error().c_str());
    return 2;
  }
  TerminateProcess(GetCurrentProcess(), 9);
  return 3; // not reached
}
