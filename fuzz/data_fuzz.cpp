// DataNode loading from arbitrary bytes: the load either gives a tree or throws the
// loader's zelk::Exception; a copy of the tree equals it, and copying, assigning and
// destroying it neither crash nor leak.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <zelk/data.h>
#include <zelk/exception.h>

#include "fuzz_support.h"

namespace {

// Without recursion: fuzzed trees may be nested deeper than the stack allows.
bool SameTree(const DataNode& a, const DataNode& b) {
  std::vector<std::pair<const DataNode*, const DataNode*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->values != y->values || x->children.size() != y->children.size()) return false;
    for (size_t i = 0; i < x->children.size(); ++i)
      pending.emplace_back(&x->children[i], &y->children[i]);
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStandardError();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::ScratchDir::Get().Write("input.xml", data, size);
  try {
    DataNode tree(file);
    // The root element always has a name, and attribute nodes come first with exactly
    // their name and value.
    FUZZ_CHECK(!tree.values.empty() && !tree.values[0].empty());
    DataNode copy(tree);
    FUZZ_CHECK(SameTree(tree, copy));
    DataNode assigned;
    assigned = copy;
    FUZZ_CHECK(SameTree(tree, assigned));
    copy = std::move(assigned);
    FUZZ_CHECK(SameTree(tree, copy));
    for (const DataNode& child : tree.children)
      if (child.values.size() >= 2) (void)tree.Lookup(child.values[0]);
    (void)tree.Lookup("name");
    (void)tree.FirstValue();
  } catch (const zelk::Exception& e) {
    FUZZ_CHECK(e.file == "<string>");
    FUZZ_CHECK(e.message.rfind("Parsing error: ", 0) == 0);
  }
  return 0;
}
