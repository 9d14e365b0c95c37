#include <zelk/factory.h>

#include <cstdint>
#include <memory>

#include <tsl/robin_map.h>

namespace zelk {

namespace {

using Address = std::uintptr_t;

// Components lie at least 16 bytes apart, so an address's low four bits tell nothing;
// the rest are kept in order, so that components made one after the other, which are
// often handed back one after the other, find their entries side by side.
struct ByAddress {
  std::size_t operator()(Address address) const { return static_cast<std::size_t>(address >> 4); }
};

Address AddressOf(const Component* component) { return reinterpret_cast<Address>(component); }

// The component whose address Enter took.
Component* ComponentAt(Address address) {
  return reinterpret_cast<Component*>(address); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

// Open addressing with the entries themselves in the array (robin hood probing, and a
// forgotten entry's followers shifted back into its place, so that no mark is left to
// step over).  Entering or forgetting an entry may move others; `changes` counts both,
// so that a hand-back knows whether the entry it found is still where it found it.
class OwnerTable::Table {
public:
  tsl::robin_map<Address, Factory*, ByAddress> entries;
  std::uint64_t changes = 0;
};

OwnerTable::OwnerTable() = default;

OwnerTable::~OwnerTable() = default;

Factory* OwnerTable::Find(const Component* component) const {
  if (table == nullptr || component == nullptr) return nullptr;
  const auto found = table->entries.find(AddressOf(component));
  return found != table->entries.end() ? found->second : nullptr;
}

void OwnerTable::Enter(const Component* component, Factory* factory) {
  if (table == nullptr) table = std::make_unique<Table>();
  table->entries.insert_or_assign(AddressOf(component), factory);
  ++table->changes;
}

void OwnerTable::Erase(const Component* component) noexcept {
  if (table == nullptr || component == nullptr) return;
  if (table->entries.erase(AddressOf(component)) != 0) ++table->changes;
}

bool OwnerTable::HandBack(Component* component) {
  if (table == nullptr || component == nullptr) return false;
  auto& entries = table->entries;
  const auto found = entries.find(AddressOf(component));
  if (found == entries.end()) return false;
  const std::uint64_t changes = table->changes;
  found->second->DeleteComponent(component);
  // The deletion may have made or handed back other components, and so moved the
  // entry; unless it did, the entry is still where it was found.
  if (table->changes == changes) {
    entries.erase(found);
    ++table->changes;
  } else {
    Erase(component);
  }
  return true;
}

std::size_t OwnerTable::Size() const { return table != nullptr ? table->entries.size() : 0; }

std::vector<Component*> OwnerTable::Components() const {
  std::vector<Component*> components;
  if (table == nullptr) return components;
  components.reserve(table->entries.size());
  for (const auto& entry : table->entries) components.push_back(ComponentAt(entry.first));
  return components;
}

} // namespace zelk
