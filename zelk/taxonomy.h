// The entity taxonomy: a tree of entity kinds, loaded from "zelk/Entity.xml" (relative
// to the working directory) when the module loads.
//
// Kinds are numbered by the order of their start tags in the file; entry 0 is the root
// kind "entity" and its own parent.  Every perceived entity record that a body hands to
// the brain begins with an Entity value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TaxonomyEntry {
  std::string name;  // compared exactly; may be empty and need not be unique
  uint16_t parent;   // index of the parent entry, always below the entry's own index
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
  uint16_t GetId(const std::string& name);
  // True when `ancestor` lies on the chain of parents above `kind`.  Throws
  // zelk::Exception (file "taxonomy", "Unknown entity ...") for a kind outside the table.
  bool IsA(uint16_t kind, uint16_t ancestor) const;
  // The name of a kind inside the table.
  const std::string& GetName(uint16_t kind) const;

  std::vector<TaxonomyEntry> entries;
};

// The one table of this module, built during the module's static initialisation and
// shared, without locks, by everything the module runs.
extern EntityTaxonomy entityTaxonomy;

// The kind-carrying head of every perceived entity record.
class Entity {
public:
  // `kind` becomes entityTaxonomy.GetId(kindName), which may add the name.
  explicit Entity(const std::string& kindName, uint16_t tag = 0);

  bool operator==(const Entity& other) const { return kind == other.kind; }
  // Equal kinds, or `other`'s kind above this one in entityTaxonomy.
  bool IsA(const Entity& other) const;
  bool IsA(const std::string& kindName) const;
  const std::string& GetName() const;

  uint16_t kind;
  uint16_t tag; // free for the body's own use; no operation reads it
};
