// The pool that keeps a module's objects of one class together: each object made lies in
// the slot after the last one's, on a cache-line boundary; a slot given back is made
// again; an object larger than a slot (of a derived class) lives on the heap and goes
// back there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/object_pool.h>

namespace {

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(ObjectPoolTest, ObjectsLieOneSlotAfterAnotherOnCacheLines) {
  struct Case {
    std::size_t size, slot;
  };
  for (const Case& c : {Case{1, 64}, Case{64, 64}, Case{65, 128}, Case{520, 576}}) {
    zelk::ObjectPool pool(c.size);
    EXPECT_EQ(pool.SlotSize(), c.slot) << c.size;
    // More than the pool's first block holds, so that a second block is made.
    std::vector<void*> made;
    for (int i = 0; i < 40; ++i) made.push_back(pool.Allocate(c.size));
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(Address(made[i]) % 64, 0u) << c.size << ", object " << i;
      std::memset(made[i], 0xab, c.size); // the whole object is the caller's
    }
    // The first block's objects one after another.
    for (std::size_t i = 1; i < 32; ++i)
      EXPECT_EQ(Address(made[i]) - Address(made[i - 1]), c.slot) << c.size << ", object " << i;
    for (void* object : made) pool.Free(object);
  }
}

TEST(ObjectPoolTest, ASlotGivenBackIsMadeAgain) {
  zelk::ObjectPool pool(100);
  void* first = pool.Allocate(100);
  void* second = pool.Allocate(100);
  pool.Free(first);
  EXPECT_EQ(pool.TryAllocate(100), first);
  pool.Free(second);
  pool.Free(first);
  pool.Free(nullptr); // ignored
}

TEST(ObjectPoolTest, ALargerObjectLivesOnTheHeap) {
  zelk::ObjectPool pool(64);
  void* small = pool.Allocate(64);
  void* large = pool.Allocate(1000);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xcd, 1000);
  // Not in the slot after the small one: the pool's next slot is still free.
  void* next = pool.Allocate(64);
  EXPECT_EQ(Address(next) - Address(small), 64u);
  pool.Free(large); // back to the heap (a sanitizer or memcheck would see it otherwise)
  pool.Free(next);
  pool.Free(small);
}

} // namespace
