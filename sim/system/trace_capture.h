// Catches what the brain prints on standard output, tick by tick, so that the replay can
// show each tick's trace lines, and passes the same bytes on to standard output.
//
// Two forms, the cheaper where the system offers it:
//   - memory: where the C library lets a program set its standard output stream (the GNU
//     C library), the stream (and std::cout with it) is pointed at a stream in memory
//     while the capture lives.  A quiet tick costs a look at the stream and no system
//     call; what a tick printed goes on to standard output as the tick ends where that
//     is a terminal or an unbuffered stream, and otherwise in blocks, as it would have
//     uncaught.
//   - file: elsewhere, standard output's descriptor is sent to a scratch file once, and a
//     tick costs one look at the file's length.  Room for the lines is written into the
//     file before the first tick: when that fails, nothing is caught, the lines go
//     straight to standard output, and one warning names the scratch file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zelk { namespace sim {

// One way of catching the bytes (trace_capture.cpp).
class CaptureForm {
public:
  virtual ~CaptureForm() = default;
  virtual void Begin() = 0;
  // Appends to `bytes` what was printed since the last call.
  virtual void End(std::string& bytes) = 0;
  // Writes `bytes` to the real standard output, unless an earlier write failed.
  virtual void Pass(const std::string& bytes) = 0;
  // The error that passing bytes on met, once what is held back has been sent; 0 when
  // none.
  virtual int ForwardError() = 0;
};

class TraceCapture {
public:
  // `forward`: whether the caught bytes go on to the real standard output.
  explicit TraceCapture(bool forward);
  // The file form on `scratch` (owned from here on; null for the system's own scratch
  // file), called `name` in messages.
  TraceCapture(bool forward, std::FILE* scratch, const std::string& name);
  // Passes on what is left and gives standard output back.
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // False when nothing can be caught: the lines then reach standard output uncaught.
  bool Ready() const { return form != nullptr; }
  // Standard output is caught from the first call on.
  void Begin() {
    if (form) form->Begin();
  }
  // Puts into `bytes` what was printed since the last call (or since the first Begin).
  void End(std::string& bytes) {
    bytes.clear();
    if (form) form->End(bytes);
  }
  // Writes `bytes` to the real standard output once the capture has begun (a capture that
  // does not forward passes on what its owner makes of the bytes).
  void Pass(const std::string& bytes) {
    if (form && !bytes.empty()) form->Pass(bytes);
  }
  // The error (errno) that passing the bytes on to standard output met, once what was
  // held back has been sent; 0 when none.
  int ForwardError() { return form ? form->ForwardError() : 0; }

private:
  std::unique_ptr<CaptureForm> form;
};

}} // namespace zelk::sim
