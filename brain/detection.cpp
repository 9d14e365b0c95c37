// Player detection: the nearest perceived entity whose kind is "player" or below it.
#include <limits>
#include <optional>

#include "quorl_brain.h"

namespace zelk {

namespace {

// What vision hands out on a look, shared by every brain of this library: a list lives
// only for its look (nothing in the loop below looks again), so that one buffer, warm
// from the last brain's look, serves all of them instead of one of each brain's that
// goes cold between its ticks.  There are no threads: brains tick on their host's.
body::vision::EntityList& Visible() {
  static body::vision::EntityList list;
  return list;
}

} // namespace

bool FindNearestPlayer(QuorlBrainBase& brain, Vector3& position, const Entity** entity) {
  // Any distance that vision can report beats this one, except the largest float itself
  // and infinity, which therefore never count as seen.
  const float largest = std::numeric_limits<float>::max();
  PolarPosition nearest(0, 0, largest);
  const Entity* best = nullptr;

  body::vision::EntityList& list = Visible();
  list.clear();
  brain.visual->GetVisible(list);
  // The kind "player", resolved at the first entity as e->IsA("player") would resolve
  // it there, and then reused: nothing in this loop touches the taxonomy.
  std::optional<Entity> player;
  for (const Entity* e : list) {
    if (e == nullptr) continue;
    if (!player) player.emplace("player");
    // The kind test comes first: the position of a non-player is never asked for.
    if (!e->IsA(*player)) continue;
    PolarPosition p;
    brain.visual->GetPosition(e, p);
    if (p.distance < nearest.distance) { // strictly: a tie keeps the earlier entity
      nearest = p;
      best = e;
    }
  }
  if (!(nearest.distance < largest)) return false;
  position = nearest.ToVector();
  if (entity != nullptr) *entity = best;
  return true;
}

} // namespace zelk
