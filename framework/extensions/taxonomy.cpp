// The entity taxonomy.  The file is walked straight from expat's start and end events
// with a stack of the open elements' kind ids, so a nesting of any depth needs no
// recursion; the kinds found are kept aside and join the table only once the whole file
// has parsed, so a file that does not parse adds nothing.
#include <zelk/taxonomy.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

#include <expat.h>

#include <zelk/exception.h>

#include "input_file.h"
#include "xml_file.h"

namespace {

constexpr size_t kMaxEntries = EntityTaxonomy::kMaxEntries;

// The element's "name" attribute without leading and trailing space, tab, CR and LF;
// empty text when it has none.
std::string NameOf(const XML_Char** attributes) {
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], "name") == 0) return zelk::xml::Trimmed(attributes[i + 1]);
  }
  return std::string();
}

// AddChildren: every element below the root becomes a kind whose parent is the kind of
// the element that encloses it; the root stands for the entry already in the table.
// Entries are appended at their start tags, so ids follow the order of the start tags.
class ChildWalk {
public:
  ChildWalk(XML_Parser parser, size_t firstId) : guard(parser), firstId(firstId) {}

  static void XMLCALL OnStart(void* self, const XML_Char*, const XML_Char** attributes) {
    zelk::xml::Parser::Client<ChildWalk>(self)->Guard([&](ChildWalk& w) { w.Start(attributes); });
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    zelk::xml::Parser::Client<ChildWalk>(self)->End();
  }

  std::vector<TaxonomyEntry> found; // the kinds from firstId on, in order of start tags
  bool overflowed = false;          // the file held more kinds than ids can number
  // Raises, after the parse, what a step of the walk raised.
  zelk::xml::HandlerGuard guard;

private:
  template <typename Step> void Guard(Step step) {
    guard.Run([&] { step(*this); });
  }

  void Start(const XML_Char** attributes) {
    if (open.empty()) {
      open.push_back(0);
      return;
    }
    if (firstId + found.size() >= kMaxEntries) {
      // Elements opened after the table filled up are only counted, so that their end
      // tags close them and not the kinds still open on the stack.
      overflowed = true;
      ++skipped;
      return;
    }
    const auto id = static_cast<uint16_t>(firstId + found.size());
    found.push_back(TaxonomyEntry{NameOf(attributes), open.back()});
    open.push_back(id);
  }

  void End() {
    if (guard.Failed()) return;
    if (skipped > 0)
      --skipped;
    else
      open.pop_back();
  }

  size_t firstId;
  std::vector<uint16_t> open; // the kind ids of the open elements, the root's first
  size_t skipped = 0;
};

[[noreturn]] void ThrowUnknownEntity(uint16_t kind, int line) {
  throw zelk::Exception("Unknown entity " + std::to_string(kind) + ".", "taxonomy", line);
}

} // namespace

EntityTaxonomy::EntityTaxonomy(const std::string& fileName) { Load(fileName); }

bool EntityTaxonomy::Load(const std::string& fileName) {
  Reset();
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const zelk::files::FileResult read = zelk::files::ReadWholeFile(fileName, buffer, length);
  switch (read.status) {
    case zelk::files::FileStatus::kOk: break;
    case zelk::files::FileStatus::kCannotOpen: return false; // no file, no message
    default:
      // A directory, FIFO or device, a file too large, or one that changed while it was
      // read: not read, and said so.
      zelk::Warning("The entity taxonomy " + fileName + " " + read.Describe() + ".");
      return false;
  }

  zelk::xml::Parser parser;
  ChildWalk walk(parser.get(), entries.size());
  parser.SetClient(&walk);
  parser.SetElementHandler(&ChildWalk::OnStart, &ChildWalk::OnEnd);
  const bool parsed = parser.Parse(buffer.get(), length);
  walk.guard.RethrowIfFailed();
  if (!parsed) {
    std::cerr << "Parsing error " << parser.ErrorMessage() << " occured in " << fileName
              << " at line " << parser.ErrorLine() << std::endl;
    return false;
  }
  buffer.reset();
  entries.insert(entries.end(), std::make_move_iterator(walk.found.begin()),
                 std::make_move_iterator(walk.found.end()));
  if (walk.overflowed)
    zelk::Warning("The entity taxonomy " + fileName +
                  " holds more kinds than ids can number; only its first " +
                  std::to_string(kMaxEntries) + " entries were kept.");
  return true;
}

void EntityTaxonomy::Reset() {
  entries.clear();
  entries.reserve(64);
  entries.push_back(TaxonomyEntry{"entity", 0});
}

uint16_t EntityTaxonomy::Append(std::string_view name) {
  if (entries.size() >= kMaxEntries)
    throw zelk::Exception("No kind id is left for the entity " + std::string(name) +
                              ": the taxonomy already holds " + std::to_string(kMaxEntries) +
                              " kinds.",
                          "taxonomy", __LINE__);
  entries.push_back(TaxonomyEntry{std::string(name), 0});
  return static_cast<uint16_t>(entries.size() - 1);
}

bool EntityTaxonomy::IsA(uint16_t kind, uint16_t ancestor) const {
  const size_t size = entries.size();
  uint16_t c = kind;
  // A table built by these operations reaches entry 0 in fewer steps than it has
  // entries; the bound only keeps a table edited by hand into a loop from hanging.
  for (size_t steps = 0; steps < size; ++steps) {
    if (c >= size) ThrowUnknownEntity(c, __LINE__);
    c = entries[c].parent;
    if (c == ancestor) return true;
    if (c == 0 || c == kind) return false;
  }
  if (size == 0) ThrowUnknownEntity(kind, __LINE__);
  return false;
}

const std::string& EntityTaxonomy::GetName(uint16_t kind) const {
  if (kind >= entries.size()) ThrowUnknownEntity(kind, __LINE__);
  return entries[kind].name;
}

const std::string& Entity::GetName() const { return entityTaxonomy.GetName(kind); }

namespace {

// The module's table loads while the module loads, where an exception would end the
// host: anything that escapes Load (memory running out) leaves the table with entry 0,
// or empty if even that fails (GetId then puts "entity" first), and one warning line.
EntityTaxonomy LoadModuleTaxonomy() noexcept {
  EntityTaxonomy table;
  try {
    table.Load("zelk/Entity.xml");
  } catch (...) {
    try {
      table.Reset();
    } catch (...) {
    }
    try {
      zelk::Warning("The entity taxonomy zelk/Entity.xml could not be loaded.");
    } catch (...) {
    }
  }
  return table;
}

} // namespace

EntityTaxonomy entityTaxonomy = LoadModuleTaxonomy();
