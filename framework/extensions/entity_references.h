// Whether the general entity references of a document resolve, for the documents in which
// the XML parser itself leaves that open: those with an external subset or a parameter
// entity reference, neither of which the framework ever reads.  Whatever such a document
// names and does not declare in its own internal subset cannot be resolved, so it is an
// error as it is in a document without them.  Internal to the framework.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk { namespace xml {

class EntityReferences {
public:
  // A general entity of the internal subset: `value` is its replacement text, or null for
  // an external or unparsed entity, whose references the parser refuses by itself.  The
  // first declaration of a name is the one that counts.
  void Declare(const char* name, const char* value, size_t length);

  // True when every general entity reference in `text` (markup or replacement text, in
  // UTF-8) names a predefined entity or a declared one whose own replacement text,
  // followed through every reference in it, resolves too.  Character references, and
  // what CDATA sections, comments and processing instructions hold, are no references.
  // Each declared entity is looked through once per document, however often it is
  // named, so that nested entities cost their size and not their expansion.
  bool Resolve(std::string_view text);

private:
  struct Declared {
    std::string value;
    bool external;
    bool seen = false; // looked through, or waiting to be
  };

  // Queues the declared entities that `text` names and that were not seen yet; false
  // when it names one that is neither predefined nor declared.
  bool Visit(std::string_view text);

  std::unordered_map<std::string, Declared> declared;
  std::vector<const Declared*> pending;
};

}} // namespace zelk::xml
