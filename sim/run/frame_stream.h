// The run as bytes, for the pipe between the supervised worker and its parent: the
// stages of the brain's life as they begin, the start, each frame as it is made, the end,
// and the worker's last word.  Both ends are the same program, so numbers travel in the
// machine's own byte order, and floats and doubles by their exact bytes: a frame decoded
// is the frame encoded, and the replay written from the stream is the one written in
// process.
//
// A message is one byte of kind, four of payload length, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <zelk/data.h>

#include "run/brain_reload.h"
#include "run/frame.h"
#include "run/stage.h"

namespace zelk { namespace sim {

enum class MessageKind : uint8_t {
  Stage = 1, // a stage of the brain's life begins
  Start,     // the RunStart
  Frame,     // one tick
  End,       // the RunEnd: the brain's life is over, completed or failed
  Fatal,     // the worker's process ends next, of the fault named (abort, stack overflow)
  Last,      // the worker's last word: what standard output met, before it exits
  Swap,      // a live run's worker swapped the brain for a new version of its library
  Kept,      // a live run's worker kept the brain: the new version would not load
};

// The largest payload a message may have; a tick whose frame is larger fails the run.
constexpr std::size_t kMostPayload = std::size_t(1) << 30;

class StreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Each appends one whole message to `out`.  PutFrame throws StreamError when the frame
// is larger than kMostPayload.
void PutStage(std::string& out, Stage stage, long tick);
void PutStart(std::string& out, const RunStart& start);
void PutFrame(std::string& out, const Frame& frame);
void PutEnd(std::string& out, const RunEnd& end);
void PutLast(std::string& out, const std::string& outputLost);
void PutSwap(std::string& out, const SwapNote& swap);
void PutKept(std::string& out, long tick, const std::string& line);
// A stage's message takes this many bytes; WriteStageMessage makes it in place, where
// it is to go.
constexpr std::size_t kStageMessageBytes = 1 + 4 + 1 + 8;
void WriteStageMessage(Stage stage, long tick, char* into);
// A frame's whole message made in place, where it is to go: FrameMessageBytes says how
// many bytes it takes (and throws StreamError as PutFrame does), WriteFrameMessage
// writes exactly those `size` bytes to `into`.
std::size_t FrameMessageBytes(const Frame& frame);
void WriteFrameMessage(const Frame& frame, std::size_t size, char* into);
// The fatal message for `cause`, made before it is needed: a signal handler can only
// write it.
std::string FatalMessage(const std::string& cause);

// One decoded message; only the members of its kind are filled.
struct Message {
  MessageKind kind = MessageKind::Stage;
  Stage stage = Stage::Create;
  long tick = -1;
  RunStart start;
  Frame frame;
  RunEnd end;
  std::string outputLost; // why standard output lost bytes; empty when it lost none
  std::string fatal;      // the fault that ends the worker's process
  SwapNote swap;
  std::string line; // Kept: why the new version was not taken
};

// A handover (brain_reload.h) as bytes.
std::string PutHandover(const Handover& handover);
// Throws StreamError on bytes that are no handover.
Handover GetHandover(const std::string& bytes);

// Takes the bytes as they come, in pieces of any size, and gives back whole messages.
class StreamReader {
public:
  void Feed(const char* bytes, std::size_t size);
  // The same with all of `bytes`, which it leaves empty: without a copy when every
  // message fed before was whole and has been taken (the ring's way: it commits whole
  // messages).
  void Feed(std::string& bytes);
  // The next whole message into `message`; false when the bytes for one have not all
  // come yet.  Throws StreamError on bytes that are no message.
  bool Next(Message& message);
  // Bytes of a message begun but not complete.
  bool Partial() const { return at < buffer.size(); }
  // How many bytes the reader has taken in all, for the damage's place.
  uint64_t Taken() const { return taken; }

private:
  std::string buffer;
  std::size_t at = 0; // where the next message begins
  uint64_t taken = 0;
};

}} // namespace zelk::sim
