#include <zelk/factory.h>

#include <cstdint>

#include <sparsehash/dense_hash_map>

namespace zelk {

namespace {

using Address = std::uintptr_t;

// Components lie at least 16 bytes apart, so an address's low four bits tell nothing;
// the rest are kept in order, so that components made one after the other, which are
// often handed back one after the other, find their entries side by side.
struct ByAddress {
  std::size_t operator()(Address address) const { return static_cast<std::size_t>(address >> 4); }
};

// Neither is the address of any object.
constexpr Address kEmpty = 0;
constexpr Address kErased = 1;

Address AddressOf(const Component* component) { return reinterpret_cast<Address>(component); }

// The component whose address Enter took.
Component* ComponentAt(Address address) {
  return reinterpret_cast<Component*>(address); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

class OwnerTable::Table {
public:
  Table() {
    entries.set_empty_key(kEmpty);
    entries.set_deleted_key(kErased);
  }

  google::dense_hash_map<Address, Factory*, ByAddress> entries;
  // How many entries were made: only making one may move the others.
  std::uint64_t entered = 0;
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
  table->entries[AddressOf(component)] = factory;
  ++table->entered;
}

void OwnerTable::Erase(const Component* component) noexcept {
  if (table != nullptr && component != nullptr) table->entries.erase(AddressOf(component));
}

bool OwnerTable::HandBack(Component* component) {
  if (table == nullptr || component == nullptr) return false;
  auto& entries = table->entries;
  const auto found = entries.find(AddressOf(component));
  if (found == entries.end()) return false;
  const std::uint64_t entered = table->entered;
  found->second->DeleteComponent(component);
  // The deletion may have made or handed back other components.  Forgetting an entry
  // leaves every other where it is, so unless one was made the entry is still where it
  // was found (or already forgotten, which forgetting again leaves so).
  if (table->entered == entered)
    entries.erase(found);
  else
    entries.erase(AddressOf(component));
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
