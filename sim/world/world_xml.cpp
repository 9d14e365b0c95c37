#include "world/world_xml.h"

#include <climits>

#include <expat.h>

#include "framework/extensions/xml_file.h"

namespace zelk { namespace sim {

namespace {

// Builds the tree from the parser's start and end events with a stack of the open
// elements: each element is appended to its parent's children and filled in place.
class TreeBuilder {
public:
  TreeBuilder(XML_Parser parser, WorldElement& root) : guard(parser), parser(parser), root(root) {}

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* b = zelk::xml::Parser::Client<TreeBuilder>(self);
    b->guard.Run([&] { b->Start(name, attributes); });
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    auto* b = zelk::xml::Parser::Client<TreeBuilder>(self);
    if (!b->guard.Failed() && b->tooDeepLine == 0) b->open.pop_back();
  }

  zelk::xml::HandlerGuard guard; // raises, after the parse, what a step raised
  int tooDeepLine = 0;           // the line of the first element nested too deeply

private:
  void Start(const XML_Char* name, const XML_Char** attributes) {
    const int line = static_cast<int>(XML_GetCurrentLineNumber(parser));
    if (open.size() >= static_cast<std::size_t>(kDeepestWorldNesting)) {
      tooDeepLine = line;
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    WorldElement* element = open.empty() ? &root : &open.back()->children.emplace_back();
    open.push_back(element);
    element->tag = name;
    element->line = line;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
      element->attributes.emplace_back(attributes[i], zelk::xml::Trimmed(attributes[i + 1]));
  }

  XML_Parser parser;
  WorldElement& root;
  // The open elements, the root's first.  Pointers stay valid: an element's children
  // grow only while it is the innermost open one, and its own place never moves then.
  std::vector<WorldElement*> open;
};

} // namespace

WorldElement ParseWorldXml(const char* text, std::size_t length, const std::string& shownName) {
  if (length > static_cast<std::size_t>(INT_MAX))
    throw WorldError(shownName + ": the world text is too large to parse");
  WorldElement root;
  zelk::xml::Parser parser;
  TreeBuilder builder(parser.get(), root);
  parser.SetClient(&builder);
  parser.SetElementHandler(&TreeBuilder::OnStart, &TreeBuilder::OnEnd);
  const bool parsed = parser.Parse(text, static_cast<int32_t>(length));
  builder.guard.RethrowIfFailed();
  if (builder.tooDeepLine != 0)
    throw WorldError(shownName + ":" + std::to_string(builder.tooDeepLine) +
                     ": elements nested more than " + std::to_string(kDeepestWorldNesting) +
                     " levels deep; a world needs three (world, player, waypoint)");
  if (!parsed)
    throw WorldError(shownName + ":" + std::to_string(parser.ErrorLine()) +
                     ": Parsing error: " + parser.ErrorMessage());
  return root;
}

}} // namespace zelk::sim
