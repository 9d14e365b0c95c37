#include "run/worker_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelk { namespace sim {

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the shared counters must be lock-free to be shared between processes");

// Each side's counters on a cache line of their own, so that the two sides do not contend
// for one: the worker's committed and begun, the parent's taken and allowed.
struct Ring::Counters {
  alignas(64) std::atomic<uint64_t> committed;
  std::atomic<uint64_t> begun;
  alignas(64) std::atomic<uint64_t> taken;
  std::atomic<uint64_t> allowed;
};

namespace {
constexpr std::size_t kHead = 128; // the counters, before the bytes
} // namespace

Ring::Ring(void* memory, std::size_t size, bool fresh)
    : counters(fresh ? new (memory) Counters{} : static_cast<Counters*>(memory)),
      data(static_cast<char*>(memory) + kHead),
      capacity(size - kHead),
      committed(counters->committed.load(std::memory_order_relaxed)) {
  static_assert(sizeof(Counters) <= kHead, "the counters fit the ring's head");
}

std::size_t Ring::Room() const {
  return capacity -
         static_cast<std::size_t>(committed - counters->taken.load(std::memory_order_acquire));
}

void Ring::Copy(uint64_t at, const char* bytes, std::size_t size) {
  const std::size_t from = static_cast<std::size_t>(at % capacity);
  const std::size_t first = std::min(size, capacity - from);
  std::memcpy(data + from, bytes, first);
  std::memcpy(data, bytes + first, size - first);
}

bool Ring::WaitForRoom(std::size_t size, bool (*wait)(void*), void* context) const {
  while (Room() < size)
    if (!wait(context)) return false;
  return true;
}

bool Ring::Put(const char* bytes, std::size_t size, bool (*wait)(void*), void* context) {
  while (size > 0) {
    // A message larger than the ring goes in pieces; any other waits for room for all of
    // it, so that what is committed ends with a whole message.
    const std::size_t wanted = std::min(size, capacity);
    if (!WaitForRoom(wanted, wait, context)) return false;
    Copy(committed, bytes, wanted);
    committed += wanted;
    counters->committed.store(committed, std::memory_order_release);
    bytes += wanted;
    size -= wanted;
  }
  return true;
}

bool Ring::Make(std::size_t size, void (*make)(const void* what, char* into), const void* what,
                bool (*wait)(void*), void* context) {
  const std::size_t from = static_cast<std::size_t>(committed % capacity);
  if (size > capacity - from) {
    copy.resize(size);
    make(what, &copy[0]);
    return Put(copy.data(), size, wait, context);
  }
  if (!WaitForRoom(size, wait, context)) return false;
  make(what, data + from);
  committed += size;
  counters->committed.store(committed, std::memory_order_release);
  return true;
}

void Ring::Allow(uint64_t ticks) { counters->allowed.store(ticks, std::memory_order_release); }

uint64_t Ring::Allowed() const { return counters->allowed.load(std::memory_order_acquire); }

void Ring::Began(uint64_t ticks) { counters->begun.store(ticks, std::memory_order_release); }

uint64_t Ring::Begun() const { return counters->begun.load(std::memory_order_acquire); }

bool Ring::Take(std::string& into) {
  const uint64_t taken = counters->taken.load(std::memory_order_relaxed);
  const uint64_t until = counters->committed.load(std::memory_order_acquire);
  if (until == taken) return false;
  // A worker that wrote over the counters says more than the ring holds: what is there
  // is taken as it is, and the decoder tells the damage.
  const std::size_t size = static_cast<std::size_t>(std::min<uint64_t>(until - taken, capacity));
  const std::size_t from = static_cast<std::size_t>(taken % capacity);
  const std::size_t first = std::min(size, capacity - from);
  into.append(data + from, first);
  into.append(data, size - first);
  counters->taken.store(until, std::memory_order_release);
  return true;
}

}} // namespace zelk::sim
