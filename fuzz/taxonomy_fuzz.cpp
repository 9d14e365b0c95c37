// The taxonomy's Load on arbitrary bytes: whatever the file holds, the table keeps its
// invariants (entry 0 is "entity" and its own parent, every other parent lies below its
// child, no more kinds than 16-bit ids can number) and every kind answers IsA.
#include <cstddef>
#include <cstdint>
#include <limits>

#include <zelk/exception.h>
#include <zelk/taxonomy.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::ScratchDir::Get().Write("Entity.xml", data, size);
  EntityTaxonomy taxonomy;
  const bool loaded = taxonomy.Load(file);
  const auto& entries = taxonomy.entries;
  FUZZ_CHECK(!entries.empty());
  FUZZ_CHECK(entries.size() <= size_t(std::numeric_limits<uint16_t>::max()) + 1);
  FUZZ_CHECK(entries[0].name == "entity" && entries[0].parent == 0);
  if (!loaded) FUZZ_CHECK(entries.size() == 1);
  for (size_t i = 1; i < entries.size(); ++i) FUZZ_CHECK(entries[i].parent < i);

  // Every kind lies below the root and below its parent; a kind is never its own
  // ancestor, nor its own descendant's.
  const size_t probe = entries.size() < 64 ? entries.size() : 64;
  for (size_t i = 1; i < probe; ++i) {
    const auto kind = static_cast<uint16_t>(i);
    FUZZ_CHECK(taxonomy.IsA(kind, 0));
    FUZZ_CHECK(!taxonomy.IsA(kind, kind));
    FUZZ_CHECK(taxonomy.IsA(kind, entries[i].parent));
    FUZZ_CHECK(!taxonomy.IsA(entries[i].parent, kind));
    FUZZ_CHECK(taxonomy.GetId(taxonomy.GetName(kind)) <= kind);
  }
  // An id past the table is refused with the taxonomy's own exception.
  if (entries.size() <= std::numeric_limits<uint16_t>::max()) {
    try {
      (void)taxonomy.IsA(static_cast<uint16_t>(entries.size()), 0);
      FUZZ_CHECK(false);
    } catch (const zelk::Exception& e) {
      FUZZ_CHECK(e.file == "taxonomy");
    }
  }
  return 0;
}
