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
// never wakes it, so that a tick costs no system call.  Right after something came it
// looks again soon (kRingFirstLook), since more is on its way and the parent should keep
// close behind the worker; each look that finds nothing waits twice as long as the one
// before, up to kRingLook, so that a brain that takes its time costs few wake-ups.
constexpr double kRingFirstLook = 0.00005;
constexpr double kRingLook = 0.001;

class RingLooks {
public:
  // How long to wait before the next look.
  double Next() {
    const double wait = look;
    look = look * 2 < kRingLook ? look * 2 : kRingLook;
    return wait;
  }
  // Something came: the next look is soon.
  void Found() { look = kRingFirstLook; }

private:
  double look = kRingFirstLook;
};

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
  // The worker's side, for a message made where it goes: `make(what, into)` writes its
  // `size` bytes straight into the ring where they lie there in one piece, or else into
  // a copy that goes in as Put's bytes do.  Waits for room, and gives up, as Put does.
  bool Make(std::size_t size, void (*make)(const void* what, char* into), const void* what,
            bool (*wait)(void*), void* context);

  // The parent's side: appends to `into` what was committed and not taken yet; true when
  // there was some.
  bool Take(std::string& into);

  // How many ticks the worker may begin: the parent's, for a run whose consumer paces it
  // (a live view), so that the worker keeps no further ahead of what is shown than that
  // consumer wants (FrameSink::Lead).
  void Allow(uint64_t ticks);
  uint64_t Allowed() const;
  // How many ticks the worker has begun, which it says as it begins each: its parent
  // learns how far the world is ahead of what was handed on.
  void Began(uint64_t ticks);
  uint64_t Begun() const;

  // The smallest memory a ring can be laid over.
  static constexpr std::size_t kLeast = 256;

private:
  struct Counters;
  std::size_t Room() const;
  bool WaitForRoom(std::size_t size, bool (*wait)(void*), void* context) const;
  void Copy(uint64_t at, const char* bytes, std::size_t size);

  Counters* counters;
  char* data;
  std::size_t capacity;
  uint64_t committed; // the worker's own copy of what it has committed
  std::string copy;   // Make's message where it does not lie in the ring in one piece
};

}} // namespace zelk::sim
