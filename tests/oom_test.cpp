// Memory running out at the Nth allocation of a load, for every N until the load needs
// no more: of a data tree alone, of the taxonomy, and of an architecture's description
// and knowledge.  Each run either completes or throws std::bad_alloc (an architecture
// may also report its factory's failure as "Cannot retrieve component"), leaves no
// allocation behind, and the next load works.  Two ways of running out are tried: only
// the Nth allocation fails, or every allocation from the Nth on fails.
//
// This program replaces the global operator new and delete, so the framework copy that it
// carries allocates through them too.
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/architecture.h>
#include <zelk/data.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>

#include "support/fault_components.h"

namespace {

// Plain globals: constant-initialised, so they work before any static constructor runs.
long long allocations = 0; // counted while armed
long long failAt = 0;      // 0: never fail
bool failFromThereOn = false;
long long live = 0; // allocations not yet released

void* Allocate(std::size_t size) {
  if (failAt != 0) {
    ++allocations;
    if (allocations == failAt || (failFromThereOn && allocations > failAt)) throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++live;
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  --live;
  std::free(p);
}

} // namespace

// Exported, although the program is built with hidden visibility: the standard library's
// own code (std::string grows inside libstdc++) must allocate through these as well.
#define ZELK_REPLACED __attribute__((visibility("default")))
ZELK_REPLACED void* operator new(std::size_t size) { return Allocate(size); }
ZELK_REPLACED void* operator new[](std::size_t size) { return Allocate(size); }
ZELK_REPLACED void operator delete(void* p) noexcept { Release(p); }
ZELK_REPLACED void operator delete[](void* p) noexcept { Release(p); }
ZELK_REPLACED void operator delete(void* p, std::size_t) noexcept { Release(p); }
ZELK_REPLACED void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

const std::string kFixtures = std::string(ZELK_TEST_FIXTURES) + "/faults/oom/";
#ifdef _WIN32
constexpr bool kConversionMayRunOut = true;
#else
constexpr bool kConversionMayRunOut = false;
#endif

// Discards what is written without allocating, so that warnings cannot fail on their way
// out and std::cerr stays usable.
class Discard : public std::streambuf {
protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class QuietCerr {
public:
  QuietCerr() : saved(std::cerr.rdbuf(&sink)) {}
  ~QuietCerr() { std::cerr.rdbuf(saved); }

private:
  Discard sink;
  std::streambuf* saved;
};

// What came out of a load: "" for nothing.  Described once memory is plentiful again.
std::string Describe(const std::exception_ptr& failure) {
  if (!failure) return "";
  return faults::Outcome([&] { std::rethrow_exception(failure); });
}

// One way of loading: `prepare` and `finish` run with memory to spare, before and after
// `load`, which runs with the Nth allocation failing; `finish` gets what came out of the
// load and whether the failure was reached, and releases everything the load made.
struct Load {
  std::function<void()> prepare;
  std::function<void()> load;
  std::function<void(long long n, const std::string& outcome, bool hit)> finish;
};

// For N = 1, 2, ... until a load no longer reaches its Nth allocation.  After every run
// no allocation is left over and a load without failures works.  Returns the number of
// allocations that a whole load makes.
long long EveryN(bool fromThereOn, const Load& how) {
  QuietCerr quiet;
  auto once = [&](long long n) {
    how.prepare();
    std::exception_ptr failure;
    allocations = 0;
    failFromThereOn = fromThereOn;
    failAt = n;
    try {
      how.load();
    } catch (...) {
      failure = std::current_exception();
    }
    failAt = 0;
    const bool hit = n != 0 && allocations >= n;
    how.finish(n, Describe(failure), hit);
    return hit;
  };
  once(0); // the statics of a first load are made before counting starts
  const long long baseline = live;
  for (long long n = 1;; ++n) {
    const bool hit = once(n);
    EXPECT_EQ(live, baseline) << "allocations left behind with allocation " << n << " failing";
    EXPECT_TRUE(std::cerr.good()) << n;
    once(0);
    EXPECT_EQ(live, baseline) << "after the load that followed failure " << n;
    if (!hit || ::testing::Test::HasFailure()) return n - 1;
  }
}

bool SameTree(const DataNode& a, const DataNode& b) {
  if (a.values != b.values || a.children.size() != b.children.size()) return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!SameTree(a.children[i], b.children[i])) return false;
  return true;
}

class OutOfMemory : public ::testing::TestWithParam<bool> {};

TEST_P(OutOfMemory, DataTreeLoadThrowsBadAllocOrCompletes) {
  const std::string file = kFixtures + "data.xml";
  const DataNode expected(file);
  std::optional<DataNode> tree;
  const long long total =
      EveryN(GetParam(), {[] {}, [&] { tree.emplace(file); },
                          [&](long long n, const std::string& outcome, bool hit) {
                            EXPECT_EQ(outcome, hit ? "bad_alloc" : "") << "allocation " << n;
                            if (outcome.empty()) {
                              EXPECT_TRUE(SameTree(*tree, expected)) << n;
                            }
                            tree.reset();
                          }});
  RecordProperty("allocations", static_cast<int>(total));
  EXPECT_GT(total, 10);
}

TEST_P(OutOfMemory, TaxonomyLoadKeepsAValidTable) {
  const std::string file = std::string(ZELK_TEST_FIXTURES) + "/taxonomy/worked_example.xml";
  std::optional<EntityTaxonomy> table;
  bool loaded = false;
  const long long total = EveryN(
      GetParam(), {[&] { table.emplace(); }, [&] { loaded = table->Load(file); },
                   [&](long long n, const std::string& outcome, bool hit) {
                     EXPECT_EQ(outcome, hit ? "bad_alloc" : "") << "allocation " << n;
                     // Whatever happened, the table is one that the operations could have built:
                     // entry 0 first (or nothing at all when even the reset failed), parents below
                     // their children; a load that completed read the whole file.
                     const std::vector<TaxonomyEntry>& entries = table->entries;
                     if (!entries.empty()) {
                       EXPECT_EQ(entries[0].name, "entity");
                       EXPECT_EQ(entries[0].parent, 0);
                     }
                     for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i].parent, i);
                     if (outcome.empty()) {
                       EXPECT_TRUE(loaded);
                       EXPECT_EQ(entries.size(), 5u) << n;
                       EXPECT_TRUE(table->IsA(table->GetId("player"), table->GetId("object")));
                     }
                     table.reset();
                   }});
  RecordProperty("allocations", static_cast<int>(total));
  EXPECT_GT(total, 3);
}

class Part : public zelk::Component {
public:
  Part() : zelk::Component("Part") {}
  ~Part() override {
    for (zelk::Interface* made : handed) delete made;
  }
  bool Import(const std::string&, zelk::Interface*) override { return true; }
  zelk::Interface* Export(const std::string& what) override {
    handed.reserve(handed.size() + 1); // so that keeping it cannot fail once it is made
    zelk::Interface* made = what == "Execute" ? new Ticks() : new zelk::Interface(what, 1);
    handed.push_back(made);
    return made;
  }

private:
  class Ticks : public zelk::Interface, public zelk::services::iExecute {
  public:
    Ticks() : zelk::Interface("Execute", 1) {}
    void Execute() override {}
  };
  std::vector<zelk::Interface*> handed;
};

class PartFactory : public zelk::Factory {
public:
  PartFactory() : zelk::Factory("oom-part") {}
  zelk::Component* CreateComponent() override { return new Part(); }
  void DeleteComponent(zelk::Component* component) override { delete component; }
};

TEST_P(OutOfMemory, ArchitectureLoadThrowsBadAllocOrReportsTheFactory) {
  static PartFactory* factory = new PartFactory(); // the registry owns it
  (void)factory;
  std::optional<zelk::Architecture> host;
  DataNode config;
  config.values.push_back("config");
  config.children.emplace_back("directory", kFixtures);
  const std::vector<std::string> expected = {"eyes", "host", "legs"};
  const long long total = EveryN(
      GetParam(), {[&] { host.emplace("host"); }, [&] { host->Init(config, nullptr); },
                   [&](long long n, const std::string& outcome, bool hit) {
                     // The factory's failure is handed up the chain and reported by the outermost
                     // architecture; a failure while reading the knowledge ends the dispatch
                     // quietly.  On Windows the C library's number conversion under the
                     // period's lexical_cast needs memory of its own, and without it reports
                     // the text as no number.
                     if (outcome != "bad_alloc" &&
                         outcome != "zelk: Cannot retrieve component oom-part (architecture)" &&
                         !(kConversionMayRunOut && outcome == "bad_cast")) {
                       EXPECT_EQ(outcome, "") << "allocation " << n;
                     }
                     std::vector<std::string> registered;
                     for (const auto& record : host->GetComponents())
                       registered.push_back(record.first);
                     if (!hit) {
                       EXPECT_EQ(registered, expected);
                       EXPECT_EQ(host->GetPollList().size(), 1u);
                     }
                     DataNode data;
                     EXPECT_EQ(faults::Outcome([&] { host->Done(data); }), "") << n;
                     // Done(data) hands back everything the architecture registered; a component
                     // that the factory still lists was made during the load and then lost.
                     zelk::Factory& registry = zelk::Factory::Registry();
                     EXPECT_TRUE(registry.owners.Empty())
                         << "a component made during load " << n << " was lost";
                     while (!registry.owners.Empty())
                       zelk::Factory::Delete(registry.owners.Components().front());
                     host.reset();
                   }});
  RecordProperty("allocations", static_cast<int>(total));
  EXPECT_GT(total, 20);
}

INSTANTIATE_TEST_SUITE_P(Allocation, OutOfMemory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FromTheNthOn" : "OnlyTheNth");
                         });

} // namespace
