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

private:
  // The repeated lookup of one name stays inline, so that a literal name is compared
  // without a call; everything else goes to Find.
  uint16_t Lookup(std::string_view name) {
    if (lastValid_ && lastId_ < entries.size() && entries[lastId_].name == name) return lastId_;
    return Find(name);
  }
  uint16_t Find(std::string_view name);

  // The id that GetId returned last, so that asking for the same name again (the brain
  // asks for "player" on every perceived entity) costs one comparison.  Forgotten by
  // Reset and Load, and used only while the entry still bears the name; a hand-made
  // edit of `entries` that puts the same name at a smaller index needs a Reset.
  uint16_t lastId_ = 0;
  bool lastValid_ = false;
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
