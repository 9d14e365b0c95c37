// The worker's messages in memory that the worker and its parent share: a ring of bytes
// that the worker appends whole messages to and the parent takes them from, with no
// system call on either side while there is room.  Two counters of bytes, each written
// by one side only: what the worker has committed (advanced after each whole message,
// with release order, so that the bytes before it are there for whoever reads it with
// acquire order) and what the parent has taken.  The memory outlives the worker's
// process, so whatever it committed before it ended, by any means, is the parent's to
// read afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk { namespace sim {

// How large the shared memory is: the frames of thousands of ticks, far more than gather
// between two of the parent's reads.
constexpr std::size_t kRingBytes = std::size_t(2) << 20;

// How often the parent looks at the ring while nothing has come, in seconds: the worker
// never wakes it, so that a tick costs no system call.
constexpr double kRingLook = 0.001;

class Ring {
public:
  // The ring laid over `size` bytes of memory that both sides map.  `fresh`: the memory
  // is new (all zero), and this side sets the counters up.
  Ring(void* memory, std::size_t size, bool fresh);

  // The worker's side.  Appends `bytes` and commits them; a message that fits the ring
  // is committed whole.  While there is no room it waits for the parent with `wait`
  // (called with `context`; false when the parent is gone, and then Put gives up with
  // false).  Safe in a signal handler when `wait` is.
  bool Put(const char* bytes, std::size_t size, bool (*wait)(void*), void* context);

  // The parent's side: appends to `into` what was committed and not taken yet; true when
  // there was some.
  bool Take(std::string& into);

  // How many ticks the worker may begin: the parent's, for a run whose consumer paces it
  // (a live view), so that the worker keeps no further ahead of what is shown than that
  // consumer wants (FrameSink::Lead).
  void Allow(uint64_t ticks);
  uint64_t Allowed() const;

  // The smallest memory a ring can be laid over.
  static constexpr std::size_t kLeast = 256;

private:
  struct Counters;
  std::size_t Room() const;
  void Copy(uint64_t at, const char* bytes, std::size_t size);

  Counters* counters;
  char* data;
  std::size_t capacity;
  uint64_t committed; // the worker's own copy of what it has committed
};

}} // namespace zelk::sim
