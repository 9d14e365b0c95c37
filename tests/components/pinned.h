// A function that a library and whoever includes this header share, written the way
// that pins a library in memory when built without care: inline, with a static local,
// and visible outside its module.  GCC then gives the static local the GNU "unique"
// binding, and the loader never unloads a library that defines one.
#pragma once

__attribute__((visibility("default"))) inline int& PinnedCalls() {
  static int calls = 0;
  return calls;
}
