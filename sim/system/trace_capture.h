// Catches what the brain prints on standard output, tick by tick, so that the replay can
// show each tick's trace lines, and passes the same bytes on to standard output.
// Standard output is sent to a capture file once, when catching starts, and stays there
// until the capture ends, so that a tick costs one look at the file's length.
#pragma once

#include <cstdio>
#include <string>

namespace zelk { namespace sim {

class TraceCapture {
public:
  // `forward`: whether the caught bytes go on to the real standard output.
  explicit TraceCapture(bool forward);
  // Passes on what is left and gives standard output back.
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool Ready() const { return file != nullptr; }
  // Standard output is caught from the first call on.
  void Begin();
  // Puts into `bytes` what was printed since the last call (or since the first Begin).
  void End(std::string& bytes);
  // The error (errno) that passing the bytes on to standard output met; 0 when none.
  int ForwardError() const { return error; }

private:
  void Forward(const std::string& bytes);

  bool forward;
  std::FILE* file = nullptr;
  int saved = -1; // the real standard output
  bool catching = false;
  long long read = 0; // how much of the capture file has been taken
  int error = 0;
};

}} // namespace zelk::sim
