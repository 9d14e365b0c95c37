/*
 * Checks that the entity references in a text lead to known entities, without expanding anything.
 * Declare fills a table, and Resolve scans the text and then works through a queue of the
 * replacement texts it leads to. Visit does each scan and adds to that queue, so declarations must
 * come before Resolve. Nesting is handled by the queue rather than by recursion.
 */
#include "entity_references.h"

namespace zelk { namespace xml {

namespace {

bool Predefined(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

// Where the markup that starts at `at` and holds no references ends, or `at` itself when
// nothing of the kind starts there.
size_t SkipOpaque(std::string_view text, size_t at) {
  static constexpr struct {
    std::string_view open, close;
  } kOpaque[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  for (const auto& kind : kOpaque)
    if (text.compare(at, kind.open.size(), kind.open) == 0) {
      // The search starts behind the opening mark. In "<!-- &x; -->" the closing mark is found at
      // 9 and 12 is returned, so &x; is never looked up. Markup left unclosed runs to the end of
      // the text.
      const size_t close = text.find(kind.close, at + kind.open.size());
      return close == std::string_view::npos ? text.size() : close + kind.close.size();
    }
  return at;
}

} // namespace

void EntityReferences::Declare(const char* name, const char* value, size_t length) {
  Declared entity{value == nullptr ? std::string() : std::string(value, length), value == nullptr};
  // emplace leaves an existing entry as it is, so a later declaration of the same name changes
  // nothing.
  declared.emplace(name, std::move(entity));
}

bool EntityReferences::Resolve(std::string_view text) {
  // A call that returned false may have left entities queued.
  pending.clear();
  if (!Visit(text)) return false;
  while (!pending.empty()) {
    const Declared* entity = pending.back();
    pending.pop_back();
    if (!Visit(entity->value)) return false;
  }
  return true;
}

bool EntityReferences::Visit(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '<') {
      const size_t after = SkipOpaque(text, at);
      // An ordinary tag is passed by its "<" alone, so that references in its attribute values are
      // still found.
      at = after == at ? at + 1 : after;
      continue;
    }
    if (text[at] != '&') {
      ++at;
      continue;
    }
    const size_t end = text.find(';', at + 1);
    if (end == std::string_view::npos) return true; // the parser has refused it already
    const std::string_view name = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (name.empty() || name[0] == '#' || Predefined(name)) continue;
    const auto found = declared.find(std::string(name));
    if (found == declared.end()) return false;
    Declared& entity = found->second;
    if (entity.seen || entity.external) continue;
    // Marked when queued, not when visited, so entities that name each other (a holds &b;, b holds
    // &a;) are queued once each and the loop in Resolve ends.
    entity.seen = true;
    pending.push_back(&entity);
  }
  return true;
}

}} // namespace zelk::xml
