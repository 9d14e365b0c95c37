// Catches what the brain prints on standard output during one tick, so that the replay
// can show the tick's trace lines, and passes the same bytes on to standard output.
#pragma once

#include <cstdio>
#include <string>

namespace zelk { namespace sim {

class TraceCapture {
public:
  // `forward`: whether the caught bytes go on to the real standard output.
  explicit TraceCapture(bool forward);
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool Ready() const { return file != nullptr; }
  // Standard output goes to the capture file from here...
  void Begin();
  // ...to here; returns the bytes written in between.
  std::string End();

private:
  bool forward;
  std::FILE* file = nullptr;
  int saved = -1; // the real standard output
};

}} // namespace zelk::sim
