// The entity taxonomy: a tree of entity kinds, loaded from "zelk/Entity.xml" (relative
// to the working directory) when the module loads.
//
// Kinds are numbered by the order of their start tags in the file; entry 0 is the root
// kind "entity" and its own parent.  Every perceived entity record that a body hands to
// the brain begins with an Entity value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TaxonomyEntry {
  std::string name; // compared exactly; may be empty and need not be unique
  uint16_t parent;  // index of the parent entry, always below the entry's own index
};

class EntityTaxonomy {
public:
  EntityTaxonomy() = default;
  // Starts empty and loads the file; the result of Load is not looked at.
  explicit EntityTaxonomy(const std::string& fileName);

  // Resets, then fills the table from the file's nesting of elements and their "name"
  // attributes.  True when the file was read and parsed.  A file that does not parse
  // writes one "Parsing error ..." line on std::cerr.
  bool Load(const std::string& fileName);
  // Empties the table and puts entry 0, "entity", back.
  void Reset();
  // The id of the first entry with this name; appends it below "entity" when missing.
  // Throws zelk::Exception (file "taxonomy") when the name is missing and the table
  // already holds as many kinds as ids can number.
  uint16_t GetId(const std::string& name) { return Lookup(name); }
  uint16_t GetId(const char* name) { return Lookup(name); } // without a std::string
  // True when `ancestor` lies on the chain of parents above `kind`.  Throws
  // zelk::Exception (file "taxonomy", "Unknown entity ...") for a kind outside the table.
  bool IsA(uint16_t kind, uint16_t ancestor) const;
  // The name of a kind inside the table.
  const std::string& GetName(uint16_t kind) const;

  std::vector<TaxonomyEntry> entries;

  // Kind ids are unsigned 16-bit, so the table never holds more entries than this.
  static constexpr size_t kMaxEntries = size_t(UINT16_MAX) + 1;

private:
  // The first entry with the name, found by a plain search from index 0 that stays
  // inline, so that the brain's per-entity lookup of a literal name costs no call; a
  // missing name goes to Append.  There is no cache of earlier answers: `entries` is
  // public, and the answer must always be the smallest index that bears the name.
  uint16_t Lookup(std::string_view name) {
    const size_t count = entries.size() < kMaxEntries ? entries.size() : kMaxEntries;
    for (size_t i = 0; i < count; ++i) {
      const std::string& candidate = entries[i].name;
      // Length and first byte decide most comparisons without a call.
      if (candidate.size() == name.size() && (name.empty() || candidate[0] == name[0]) &&
          std::string_view(candidate) == name)
        return static_cast<uint16_t>(i);
    }
    return Append(name);
  }
  uint16_t Append(std::string_view name);
};

// The one table of this module, built during the module's static initialisation and
// shared, without locks, by everything the module runs.
extern EntityTaxonomy entityTaxonomy;

// The kind-carrying head of every perceived entity record.  The kind tests are inline:
// the brain runs them on every perceived entity in every tick.
class Entity {
public:
  // `kind` becomes entityTaxonomy.GetId(kindName), which may add the name.
  explicit Entity(const std::string& kindName, uint16_t tag = 0)
      : kind(entityTaxonomy.GetId(kindName)), tag(tag) {}
  explicit Entity(const char* kindName, uint16_t tag = 0)
      : kind(entityTaxonomy.GetId(kindName)), tag(tag) {}

  bool operator==(const Entity& other) const { return kind == other.kind; }
  // Equal kinds, or `other`'s kind above this one in entityTaxonomy.
  bool IsA(const Entity& other) const {
    return *this == other || entityTaxonomy.IsA(kind, other.kind);
  }
  bool IsA(const std::string& kindName) const { return IsA(Entity(kindName, 0)); }
  // The same, without building a std::string: the brain's per-entity player test.
  bool IsA(const char* kindName) const { return IsA(Entity(kindName, 0)); }
  const std::string& GetName() const;

  uint16_t kind;
  uint16_t tag; // free for the body's own use; no operation reads it
};

// The same classes under the framework's namespace; both names stay, for the callers of
// either.
namespace zelk {
using ::Entity;
using ::EntityTaxonomy;
} // namespace zelk
