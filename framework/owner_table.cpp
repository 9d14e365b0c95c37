#include <zelk/factory.h>

#include <cstdint>
#include <memory>

namespace zelk {

namespace {

using Address = std::uintptr_t;

// Neither is the address of any object.
constexpr Address kEmpty = 0;
constexpr Address kErased = 1;

constexpr std::size_t kSmallest = 16; // slots of a table's first array

Address AddressOf(const Component* component) { return reinterpret_cast<Address>(component); }

// The component whose address Enter took.
Component* ComponentAt(Address address) {
  return reinterpret_cast<Component*>(address); // NOLINT(performance-no-int-to-ptr)
}

// Components lie at least 16 bytes apart, so an address's low four bits tell nothing;
// the rest are kept in order, so that components made one after the other, which are
// often handed back one after the other, find their entries side by side.
std::size_t Home(Address address, std::size_t mask) {
  return static_cast<std::size_t>(address >> 4) & mask;
}

} // namespace

// Open addressing over a power-of-two array of slots, probed at growing strides (1, 2,
// 3, ... past the home slot, which visits every slot of such an array).  A forgotten
// entry leaves a mark that a look steps over and an entry made later may take; the
// array is rebuilt without the marks, and larger when the live entries need it, once
// live entries and marks fill half of it.  A hand-back is one probe and two stores,
// where a general table's iterators and bookkeeping cost it three times the
// instructions (an architecture's Done makes one for every component it deletes).
class OwnerTable::Table {
public:
  struct Slot {
    Address address = kEmpty;
    Factory* factory = nullptr;
  };

  // The slot holding `address`, or null.
  Slot* Look(Address address) const {
    std::size_t at = Home(address, mask);
    for (std::size_t stride = 1;; ++stride) {
      Slot& slot = slots[at];
      if (slot.address == address) return &slot;
      if (slot.address == kEmpty) return nullptr;
      at = (at + stride) & mask;
    }
  }

  void Enter(Address address, Factory* factory) {
    if (Slot* held = Look(address)) {
      held->factory = factory;
      return;
    }
    if ((live + erased + 1) * 2 > mask + 1) Rebuild(); // may throw, and then holds all
    Slot& slot = *FreeSlot(address);
    if (slot.address == kErased) --erased;
    slot = {address, factory};
    ++live;
    ++entered;
  }

  void Forget(Slot& slot) {
    slot = {kErased, nullptr};
    --live;
    ++erased;
  }

  // Every slot, for a walk over the entries.
  const Slot* begin() const { return slots.get(); }
  const Slot* end() const { return slots.get() + mask + 1; }

  std::size_t live = 0;
  // How many entries were made: only making one may move the others.
  std::uint64_t entered = 0;

private:
  // The first empty or forgotten slot on `address`'s probe, where an entry for it goes.
  static Slot* FreeSlot(Slot* slots, std::size_t mask, Address address) {
    std::size_t at = Home(address, mask);
    for (std::size_t stride = 1; slots[at].address > kErased; ++stride) at = (at + stride) & mask;
    return &slots[at];
  }
  Slot* FreeSlot(Address address) const { return FreeSlot(slots.get(), mask, address); }

  // A new array holding the live entries only, with at least four slots for each of
  // them and the one about to be made.
  void Rebuild() {
    std::size_t size = kSmallest;
    while (size < (live + 1) * 4) size *= 2;
    auto rebuilt = std::make_unique<Slot[]>(size);
    for (const Slot& slot : *this)
      if (slot.address > kErased) *FreeSlot(rebuilt.get(), size - 1, slot.address) = slot;
    slots = std::move(rebuilt);
    mask = size - 1;
    erased = 0;
  }

  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kSmallest);
  std::size_t mask = kSmallest - 1;
  std::size_t erased = 0; // forgotten slots' marks
};

OwnerTable::OwnerTable() = default;

OwnerTable::~OwnerTable() = default;

Factory* OwnerTable::Find(const Component* component) const {
  if (table == nullptr || component == nullptr) return nullptr;
  const Table::Slot* slot = table->Look(AddressOf(component));
  return slot != nullptr ? slot->factory : nullptr;
}

void OwnerTable::Enter(const Component* component, Factory* factory) {
  if (table == nullptr) table = std::make_unique<Table>();
  table->Enter(AddressOf(component), factory);
}

void OwnerTable::Erase(const Component* component) noexcept {
  if (table == nullptr || component == nullptr) return;
  if (Table::Slot* slot = table->Look(AddressOf(component))) table->Forget(*slot);
}

bool OwnerTable::HandBack(Component* component) {
  if (table == nullptr || component == nullptr) return false;
  const Address address = AddressOf(component);
  Table::Slot* slot = table->Look(address);
  if (slot == nullptr) return false;
  const std::uint64_t entered = table->entered;
  slot->factory->DeleteComponent(component);
  // The deletion may have made or handed back other components.  Forgetting an entry
  // leaves every other where it is, so unless one was made the entry is still where it
  // was found, or already forgotten.
  if (table->entered != entered)
    Erase(component);
  else if (slot->address == address)
    table->Forget(*slot);
  return true;
}

std::size_t OwnerTable::Size() const { return table != nullptr ? table->live : 0; }

std::vector<Component*> OwnerTable::Components() const {
  std::vector<Component*> components;
  if (table == nullptr) return components;
  components.reserve(table->live);
  for (const Table::Slot& slot : *table)
    if (slot.address > kErased) components.push_back(ComponentAt(slot.address));
  return components;
}

} // namespace zelk
