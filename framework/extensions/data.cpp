// DataNode and its XML loader.  The tree is built straight from expat's events with an
// explicit stack of open elements, so neither loading nor copying nor destroying a tree
// recurses, however deep the nesting.
#include <zelk/data.h>

#include <cstring>
#include <iterator>
#include <utility>

#include <zelk/exception.h>

#include "xml_file.h"

namespace {

// The conversion from parser events to nodes: every element becomes a node appended to
// its parent's children where it stands, then filled in place.
class TreeBuilder {
public:
  TreeBuilder(XML_Parser parser, DataNode& root) : guard(parser), parser(parser), root(root) {}

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    zelk::xml::Parser::Client<TreeBuilder>(self)->Guard(
        [&](TreeBuilder& b) { b.Start(name, attributes); });
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    zelk::xml::Parser::Client<TreeBuilder>(self)->Guard([](TreeBuilder& b) { b.End(); });
  }
  // Character data counts only inside CDATA sections, so the parser reports it only there.
  static void XMLCALL OnCdataStart(void* self) {
    auto* b = zelk::xml::Parser::Client<TreeBuilder>(self);
    b->cdata.clear();
    XML_SetCharacterDataHandler(b->parser, &TreeBuilder::OnCdataText);
  }
  static void XMLCALL OnCdataText(void* self, const XML_Char* text, int length) {
    zelk::xml::Parser::Client<TreeBuilder>(self)->Guard(
        [&](TreeBuilder& b) { b.cdata.append(text, static_cast<size_t>(length)); });
  }
  static void XMLCALL OnCdataEnd(void* self) {
    auto* b = zelk::xml::Parser::Client<TreeBuilder>(self);
    XML_SetCharacterDataHandler(b->parser, nullptr);
    b->Guard([](TreeBuilder& t) { t.EndCdata(); });
  }

  // Raises, after the parse, what a step of the conversion raised.
  zelk::xml::HandlerGuard guard;

private:
  struct Open {
    DataNode* node;
    bool cdataEnded; // an empty CDATA section ends the element's values
  };

  // What an open element has gathered so far.  The lists of each depth keep their
  // capacity from one element to the next, so that every node receives its values and
  // its children in one block of exactly their size when its element ends.
  struct Gathered {
    std::vector<std::string> values;
    std::vector<DataNode> children;
  };

  template <typename Step> void Guard(Step step) {
    guard.Run([&] { step(*this); });
  }

  void Start(const XML_Char* name, const XML_Char** attributes) {
    const size_t depth = open.size();
    if (gathered.size() <= depth) gathered.emplace_back();
    DataNode* node = depth == 0 ? &root : &gathered[depth - 1].children.emplace_back();
    open.push_back(Open{node, false});
    Gathered& own = gathered[depth];
    if (*name != '\0') own.values.emplace_back(name);
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
      std::vector<std::string>& pair = own.children.emplace_back().values;
      pair.reserve(2);
      pair.emplace_back(attributes[i]);
      const char* value = attributes[i + 1];
      const auto [begin, end] = zelk::xml::TrimmedRange(value, value + std::strlen(value));
      pair.emplace_back(begin, end);
    }
  }

  void End() {
    Gathered& own = gathered[open.size() - 1];
    DataNode& node = *open.back().node;
    MoveInto(own.values, node.values);
    MoveInto(own.children, node.children);
    open.pop_back();
  }

  void EndCdata() {
    Open& element = open.back();
    if (element.cdataEnded) return;
    if (cdata.empty())
      element.cdataEnded = true;
    else
      gathered[open.size() - 1].values.push_back(cdata); // a copy, sized to the text
  }

  // `to` is empty: one block of exactly the items, each moved in once.
  template <typename T> static void MoveInto(std::vector<T>& from, std::vector<T>& to) {
    if (from.empty()) return;
    to.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
  }

  XML_Parser parser;
  DataNode& root;
  std::vector<Open> open;
  std::vector<Gathered> gathered; // by depth
  std::string cdata;
};

} // namespace

DataNode::DataNode(const std::string& name, const std::string& value) : values{name, value} {}

DataNode::DataNode(const std::string& fileName) {
  zelk::xml::Parser parser;
  const zelk::files::FileResult read = parser.ReadFile(fileName);
  switch (read.status) {
    case zelk::files::FileStatus::kOk: break;
    case zelk::files::FileStatus::kCannotOpen:
      throw zelk::Exception("There is no such file " + fileName, "data", __LINE__);
    default:
      // A directory, FIFO or device, a file too large, or one that changed while it was
      // read: refused outright rather than read in part.
      throw zelk::Exception("The file " + fileName + " " + read.Describe() + ".", "data", __LINE__);
  }

  TreeBuilder builder(parser.get(), *this);
  parser.SetClient(&builder);
  parser.SetElementHandler(&TreeBuilder::OnStart, &TreeBuilder::OnEnd);
  XML_SetCdataSectionHandler(parser.get(), &TreeBuilder::OnCdataStart, &TreeBuilder::OnCdataEnd);
  const bool parsed = parser.ParseFile();
  builder.guard.RethrowIfFailed();
  if (!parsed)
    throw zelk::Exception("Parsing error: " + parser.ErrorMessage(), "<string>",
                          parser.ErrorLine());
}

DataNode::DataNode(const DataNode& other) : values(other.values) {
  std::vector<std::pair<const DataNode*, DataNode*>> pending{{&other, this}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    to->children.reserve(from->children.size());
    for (const DataNode& child : from->children) {
      to->children.emplace_back();
      to->children.back().values = child.values;
    }
    for (size_t i = 0; i < from->children.size(); ++i)
      pending.emplace_back(&from->children[i], &to->children[i]);
  }
}

DataNode& DataNode::operator=(const DataNode& other) {
  if (this != &other) {
    DataNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

DataNode& DataNode::operator=(DataNode&& other) noexcept {
  if (this != &other) {
    DataNode old(std::move(*this)); // released without recursion when it goes
    children = std::move(other.children);
    values = std::move(other.values);
  }
  return *this;
}

namespace {

// The fallback when memory runs out while a deep tree is released: always release a leaf
// found along the last children.  Slow for deep trees, but it needs no memory at all.
void ReleaseWithoutAllocating(std::vector<DataNode>& nodes) {
  while (!nodes.empty()) {
    std::vector<DataNode>* level = &nodes;
    while (!level->back().children.empty()) level = &level->back().children;
    level->pop_back();
  }
}

// Below this depth a subtree is released by plain recursion, which is the fast way for
// the trees that real files make; deeper subtrees go through a flat work list.
constexpr int kRecursionLimit = 256;

void ReleaseDeep(std::vector<DataNode>& nodes);

// Releases the nodes last first, each one's subtree before the node itself: about the
// reverse of the order in which the loader made their blocks, the order in which the
// allocator takes them back cheapest.  Destroying a node afterwards never recurses
// further.
void ReleaseChildren(std::vector<DataNode>& nodes, int depth) {
  while (!nodes.empty()) {
    std::vector<DataNode>& children = nodes.back().children;
    if (!children.empty()) {
      if (depth < kRecursionLimit)
        ReleaseChildren(children, depth + 1);
      else
        ReleaseDeep(children);
    }
    nodes.pop_back();
  }
}

// Every descendant that has children of its own is moved into one flat list before its
// node is released, so each node destroyed here has no children left.
void ReleaseDeep(std::vector<DataNode>& nodes) {
  std::vector<DataNode> pending = std::move(nodes);
  while (!pending.empty()) {
    DataNode node(std::move(pending.back()));
    pending.pop_back();
    try {
      for (DataNode& child : node.children)
        if (!child.children.empty()) pending.push_back(std::move(child));
    } catch (...) {
      ReleaseWithoutAllocating(node.children);
      ReleaseWithoutAllocating(pending);
      return;
    }
    node.children.clear();
  }
}

} // namespace

DataNode::~DataNode() {
  if (!children.empty()) ReleaseChildren(children, 0);
}

std::string DataNode::FirstValue() const { return values.empty() ? std::string() : values.front(); }

std::string DataNode::Lookup(const std::string& key) const {
  for (const DataNode& child : children)
    if (child.values.size() >= 2 && child.values[0] == key) return child.values[1];
  return std::string();
}
