// The module's taxonomy as static initialisation left it, checked from main.  ctest runs
// this program in a working directory chosen for each case: with the worked example and
// a monster in zelk/Entity.xml ("loaded"), without a zelk folder ("missing"), with a
// malformed file ("malformed"), and, built with ZELK_FAIL_ALLOCATION_OF, with the file
// buffer's allocation failing while the module loads ("out-of-memory").
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <zelk/taxonomy.h>

#ifdef ZELK_FAIL_ALLOCATION_OF
namespace {
// Constant-initialised, so it holds before any static object is built.
bool inMain = false;

void* Allocate(std::size_t size) {
  if (!inMain && size == ZELK_FAIL_ALLOCATION_OF) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

int main(int argc, char** argv) {
#ifdef ZELK_FAIL_ALLOCATION_OF
  inMain = true;
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s loaded|missing|malformed|out-of-memory\n", argv[0]);
    return 2;
  }
  const std::string expect = argv[1];
  std::vector<std::pair<std::string, uint16_t>> wanted = {{"entity", 0}};
  if (expect == "loaded")
    wanted = {{"entity", 0}, {"object", 0},  {"creature", 1},
              {"player", 2}, {"monster", 2}, {"item", 0}};

  std::vector<std::pair<std::string, uint16_t>> found;
  for (const TaxonomyEntry& entry : entityTaxonomy.entries)
    found.emplace_back(entry.name, entry.parent);
  if (found != wanted) {
    std::printf("FAILED: the module's taxonomy holds %zu entries:\n", found.size());
    for (const auto& entry : found)
      std::printf("  %s (parent %u)\n", entry.first.c_str(), entry.second);
    return 1;
  }
  if (expect == "loaded" && !(Entity("monster").IsA("creature") && !Entity("item").IsA("player"))) {
    std::printf("FAILED: the kind test does not follow the loaded file\n");
    return 1;
  }
  std::printf("taxonomy static load (%s): 1 passed, 0 failed\n", expect.c_str());
  return 0;
}
