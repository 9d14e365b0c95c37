// The least a C++ program started to do a run must do: start, print one line through the
// standard library's stream and exit.  zelk-sim's start-up is measured against it.
#include <iostream>

int main() {
  std::cout << "one line" << std::endl;
  return std::cout ? 0 : 1;
}
