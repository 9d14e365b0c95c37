// The brain's player test: Entity::IsA("player") on every perceived entity, over 1,024
// entities (4 players), beside the same loop with the player's kind id resolved once.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zelk/taxonomy.h>

namespace {

constexpr size_t kEntities = 1024;

// The worked example: entity, object, creature (below object), player (below creature),
// item; the perceived entities are mostly items, objects and creatures.
const std::vector<Entity>& Perceived() {
  static const std::vector<Entity> entities = [] {
    entityTaxonomy.Reset();
    entityTaxonomy.entries.push_back({"object", 0});
    entityTaxonomy.entries.push_back({"creature", 1});
    entityTaxonomy.entries.push_back({"player", 2});
    entityTaxonomy.entries.push_back({"item", 0});
    const char* const others[] = {"item", "object", "creature", "entity"};
    std::vector<Entity> list;
    for (size_t i = 0; i < kEntities; ++i)
      list.emplace_back(i % 256 == 100 ? "player" : others[i % 4], uint16_t(i));
    return list;
  }();
  return entities;
}

// The floor: the player test with its name resolved to a kind id once.  Asking by name
// must find the id and then test the kind as this does, so it cannot take less.
void BM_BaselineResolvedKindId(benchmark::State& state) {
  const std::vector<Entity>& entities = Perceived();
  const uint16_t player = entityTaxonomy.GetId("player");
  for (auto _ : state) {
    size_t players = 0;
    for (const Entity& entity : entities)
      players += entity.kind == player || entityTaxonomy.IsA(entity.kind, player);
    benchmark::DoNotOptimize(players);
    if (players != 4) state.SkipWithError("the baseline miscounted the players");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntities));
}

void BM_EntityIsAPlayerByName(benchmark::State& state) {
  const std::vector<Entity>& entities = Perceived();
  for (auto _ : state) {
    size_t players = 0;
    for (const Entity& entity : entities) players += entity.IsA("player");
    benchmark::DoNotOptimize(players);
    if (players != 4) state.SkipWithError("IsA miscounted the players");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntities));
}

// The same by a std::string, as a caller holding the name in one would ask.
void BM_EntityIsAPlayerByString(benchmark::State& state) {
  const std::vector<Entity>& entities = Perceived();
  const std::string name = "player";
  for (auto _ : state) {
    size_t players = 0;
    for (const Entity& entity : entities) players += entity.IsA(name);
    benchmark::DoNotOptimize(players);
    if (players != 4) state.SkipWithError("IsA miscounted the players");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEntities));
}

} // namespace

BENCHMARK(BM_BaselineResolvedKindId);
BENCHMARK(BM_EntityIsAPlayerByName);
BENCHMARK(BM_EntityIsAPlayerByString);

BENCHMARK_MAIN();
