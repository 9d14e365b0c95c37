// Storage for the objects of one class of a module, each made beside the one made before
// it.  A host that runs many components of one kind in turn (a herd of brains, each
// ticked once a tick) then reads them one after the other through memory, instead of
// from wherever its heap had room as each was made among the allocations of its start.
//
// A class takes its storage from a pool of its own module by its own operator new and
// delete:
//
//   zelk::ObjectPool& Pool() { static zelk::ObjectPool pool(sizeof(Mine)); return pool; }
//   void* Mine::operator new(std::size_t size) { return Pool().Allocate(size); }
//   void Mine::operator delete(void* object) noexcept { Pool().Free(object); }
//
// The pool is the module's (each module that links the framework has its own copy), and
// it gives its memory back when it is destroyed, with the module's other static
// objects.  Objects lie on cache-line boundaries, each in a slot of whole cache lines.
// There are no threads: like the rest of the framework, a pool is used from its caller's
// thread alone.
#pragma once

#include <cstddef>
#include <memory>

namespace zelk {

class ObjectPool {
public:
  // A pool of slots for objects of up to `size` bytes.
  explicit ObjectPool(std::size_t size);
  ~ObjectPool();
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Room for an object of `size` bytes: a slot of the pool, or, for a larger object (a
  // class derived from the pool's), the heap's.  Null when there is no memory.
  void* TryAllocate(std::size_t size) noexcept;
  // As TryAllocate, but std::bad_alloc when there is no memory.
  void* Allocate(std::size_t size);
  // Gives back what Allocate or TryAllocate gave; null is ignored.
  void Free(void* object) noexcept;

  // The bytes of one slot.
  std::size_t SlotSize() const;

private:
  struct Slots;
  std::unique_ptr<Slots> slots;
};

} // namespace zelk
