/*
 * Serves objects from a growing pool of equal slots and sends requests larger than a slot to plain
 * operator new. Free needs no size, because it asks the pool whether the address lies in its
 * blocks and returns the object to the side it came from. Slots start on cache-line boundaries, as
 * blocks are aligned to 64 bytes and slot sizes are multiples of 64.
 */
#include <zelk/object_pool.h>

#include <new>

#include <boost/pool/pool.hpp>

namespace zelk {

namespace {

constexpr std::size_t kCacheLine = 64;

// The pool's blocks, on cache-line boundaries.
struct CacheLineBlocks {
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  static char* malloc(size_type bytes) {
    return static_cast<char*>(::operator new(bytes, std::align_val_t(kCacheLine), std::nothrow));
  }
  static void free(char* block) { ::operator delete(block, std::align_val_t(kCacheLine)); }
};

std::size_t WholeLines(std::size_t size) {
  // Rounds up: 1 to 64 bytes give 64, 65 give 128, and zero still gets one line.
  const std::size_t lines = (size + kCacheLine - 1) / kCacheLine;
  return (lines == 0 ? 1 : lines) * kCacheLine;
}

// Blocks of 32 slots at first, each one twice the last, up to 1,024 slots.
constexpr std::size_t kFirstBlock = 32, kLargestBlock = 1024;

} // namespace

struct ObjectPool::Slots {
  explicit Slots(std::size_t size) : pool(WholeLines(size), kFirstBlock, kLargestBlock) {}
  boost::pool<CacheLineBlocks> pool;
};

ObjectPool::ObjectPool(std::size_t size) : slots(std::make_unique<Slots>(size)) {}

ObjectPool::~ObjectPool() = default;

std::size_t ObjectPool::SlotSize() const { return slots->pool.get_requested_size(); }

void* ObjectPool::TryAllocate(std::size_t size) noexcept {
  // SlotSize is the rounded size, so a pool made for 40 bytes serves 64 from a slot.
  if (size > SlotSize()) return ::operator new(size, std::nothrow);
  return slots->pool.malloc();
}

void* ObjectPool::Allocate(std::size_t size) {
  void* object = TryAllocate(size);
  if (object == nullptr) throw std::bad_alloc();
  return object;
}

void ObjectPool::Free(void* object) noexcept {
  if (object == nullptr) return;
  if (slots->pool.is_from(object))
    slots->pool.free(object);
  else
    ::operator delete(object);
}

} // namespace zelk
