// Loading descriptions of 2, 20 and 200 MB into a DataNode tree, against two floors
// measured in the same run: expat parsing the same bytes with no handlers, and expat with
// handlers that make and free exactly the heap blocks that the tree's types force (the
// cost of the allocator included).  Two lenient DOM parsers for reference.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <zelk/data.h>

#include "support/temp_dir.h"

namespace {

// Nested elements with 2 to 4 attributes each and a CDATA section on every fifth one.
std::string MakeDescription(size_t targetBytes) {
  std::string xml = "<?xml version='1.0'?>\n<architecture name='bench'>\n";
  xml.reserve(targetBytes + 4096);
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  size_t n = 0;
  while (xml.size() < targetBytes) {
    const int depth = 1 + next() % 4;
    for (int d = 0; d < depth; ++d, ++n) {
      xml += "<component name='c" + std::to_string(n) + "' type='module" +
             std::to_string(next() % 50) + "'";
      const int extra = next() % 3;
      for (int a = 0; a < extra; ++a)
        xml += " key" + std::to_string(a) + "=' v" + std::to_string(next()) + " '";
      xml += ">";
      if (n % 5 == 0) xml += "<![CDATA[some knowledge " + std::to_string(n) + "]]>";
    }
    xml += "<update period='0.5'/>";
    for (int d = 0; d < depth; ++d) xml += "</component>\n";
  }
  xml += "</architecture>\n";
  return xml;
}

// The description of about `megabytes` MB, written once per size and run, and removed
// with its directory when the program ends.
const std::string& DescriptionFile(int megabytes) {
  static std::map<int, std::string> files;
  std::string& path = files[megabytes];
  if (path.empty()) {
    // Under a directory of this run's own, so that two runs at once cannot meet.
    static const TempDir scratch;
    path = (scratch.path() / (std::to_string(megabytes) + "mb.xml")).string();
    std::ofstream(path, std::ios::binary) << MakeDescription(size_t(megabytes) << 20);
  }
  return path;
}

// One seek to measure, one allocation, one read.
std::vector<char> ReadAll(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  std::fseek(in, 0, SEEK_END);
  std::vector<char> bytes(static_cast<size_t>(std::ftell(in)));
  std::fseek(in, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
  std::fclose(in);
  return bytes;
}

int Megabytes(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_ReadFile(benchmark::State& state) {
  const std::string& file = DescriptionFile(Megabytes(state));
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(file));
}

// A floor: the same bytes, already in memory, parsed by expat with no handler.  The
// loader parses with expat, so it cannot take less than the parse alone.
void BM_ExpatBareParse(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile(Megabytes(state)));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, bytes.data(), int(bytes.size()), XML_TRUE) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
}

// The heap blocks that any tree of DataNode values forces for a document, made with the
// same allocation function as the tree's, at the same sizes and in the same order as the
// loader makes them, all held until the document has been parsed, and released in the
// order in which the tree's destructor releases them:
//   - every node's `values` (an element has at least its name, an attribute its name
//     and value): one block of exactly its strings;
//   - every element with attributes or child elements: one `children` block of exactly
//     its nodes;
//   - every text longer than the string's own small buffer: one block of its length
//     plus one.
// The blocks are linked as a tree links them and by nothing else: a values block holds,
// in the place of each of its strings, the text's own block (or nothing), and a children
// block holds, in the place of each node, that node's two blocks and their sizes.  What
// the open elements have gathered waits on stacks that live for one parse, as a
// loader's must.  The character-data handler is on only inside CDATA sections, the only
// character data that the tree keeps.
class AllocationFloor {
public:
  // Parses the text, then releases every block it made.
  void Parse(const std::vector<char>& bytes, benchmark::State& state) {
    Node document;
    bool parsed = false;
    {
      XML_Parser parser = XML_ParserCreate(nullptr);
      {
        Handlers handlers{*this, parser};
        parsed = XML_Parse(parser, bytes.data(), int(bytes.size()), XML_TRUE) == XML_STATUS_OK &&
                 handlers.open.empty();
        document = handlers.document;
      } // the stacks go before the parser, as the loader's do
      XML_ParserFree(parser);
    }
    if (!parsed) state.SkipWithError("expat failed");
    Release(document);
  }

  size_t Blocks() const { return made; }

private:
  // What a DataNode holds: its two blocks and the number of their entries.
  struct Node {
    void* values = nullptr;
    size_t valueCount = 0;
    void* children = nullptr;
    size_t childCount = 0;
  };
  static_assert(sizeof(Node) <= sizeof(DataNode), "a node's record fits in its place");
  // What a string holds: its text's block, when it needs one.
  using Text = void*;
  static_assert(sizeof(Text) <= sizeof(std::string), "a text's record fits in its place");

  static Node& NodeAt(void* children, size_t i) {
    return *reinterpret_cast<Node*>(static_cast<char*>(children) + i * sizeof(DataNode));
  }
  static Text& TextAt(void* values, size_t i) {
    return *reinterpret_cast<Text*>(static_cast<char*>(values) + i * sizeof(std::string));
  }

  void* Block(size_t bytes) {
    ++made;
    return ::operator new(bytes);
  }
  // The small-string capacity of std::string: a longer text needs a block of its own.
  Text MakeText(size_t length) {
    return length > std::string().capacity() ? Block(length + 1) : nullptr;
  }
  void* Values(const std::vector<Text>& texts) {
    void* block = Block(texts.size() * sizeof(std::string));
    for (size_t i = 0; i < texts.size(); ++i) new (&TextAt(block, i)) Text(texts[i]);
    return block;
  }
  void* Children(const std::vector<Node>& nodes) {
    if (nodes.empty()) return nullptr;
    void* block = Block(nodes.size() * sizeof(DataNode));
    for (size_t i = 0; i < nodes.size(); ++i) new (&NodeAt(block, i)) Node(nodes[i]);
    return block;
  }

  // As the tree's destructor: the last child's subtree first, then the node's texts, its
  // values block and its children block.  (The documents here are a few levels deep.)
  static void Release(const Node& node) {
    for (size_t i = node.childCount; i-- > 0;) Release(NodeAt(node.children, i));
    for (size_t i = 0; i < node.valueCount; ++i)
      if (TextAt(node.values, i) != nullptr) ::operator delete(TextAt(node.values, i));
    ::operator delete(node.values);
    if (node.children != nullptr) ::operator delete(node.children);
  }

  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // One parse: the open elements, and by depth what they have gathered so far.
  struct Handlers {
    Handlers(AllocationFloor& floor, XML_Parser parser) : floor(floor), parser(parser) {
      XML_SetUserData(parser, this);
      XML_SetElementHandler(parser, &OnStart, &OnEnd);
      XML_SetCdataSectionHandler(parser, &OnCdataStart, &OnCdataEnd);
    }

    struct Open {
      bool cdataEnded = false;
    };
    struct Gathered {
      std::vector<Text> texts;
      std::vector<Node> children;
    };

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
      auto& h = *static_cast<Handlers*>(data);
      const size_t depth = h.open.size();
      if (h.gathered.size() <= depth) h.gathered.emplace_back();
      h.open.emplace_back();
      Gathered& own = h.gathered[depth];
      own.texts.push_back(h.floor.MakeText(std::strlen(name)));
      for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        void* values = h.floor.Block(2 * sizeof(std::string)); // the name and the value
        new (&TextAt(values, 0)) Text(h.floor.MakeText(std::strlen(attributes[i])));
        const char* begin = attributes[i + 1];
        const char* end = begin + std::strlen(begin);
        while (begin < end && Blank(*begin)) ++begin;
        while (end > begin && Blank(end[-1])) --end;
        new (&TextAt(values, 1)) Text(h.floor.MakeText(size_t(end - begin)));
        own.children.push_back(Node{values, 2, nullptr, 0});
      }
    }
    static void XMLCALL OnEnd(void* data, const XML_Char*) {
      auto& h = *static_cast<Handlers*>(data);
      const size_t depth = h.open.size() - 1;
      Gathered& own = h.gathered[depth];
      const Node node{h.floor.Values(own.texts), own.texts.size(), h.floor.Children(own.children),
                      own.children.size()};
      own.texts.clear();
      own.children.clear();
      h.open.pop_back();
      if (depth == 0)
        h.document = node;
      else
        h.gathered[depth - 1].children.push_back(node);
    }
    static void XMLCALL OnCdataStart(void* data) {
      auto& h = *static_cast<Handlers*>(data);
      h.cdata = 0;
      XML_SetCharacterDataHandler(h.parser, &OnText);
    }
    static void XMLCALL OnText(void* data, const XML_Char*, int length) {
      static_cast<Handlers*>(data)->cdata += size_t(length);
    }
    static void XMLCALL OnCdataEnd(void* data) {
      auto& h = *static_cast<Handlers*>(data);
      XML_SetCharacterDataHandler(h.parser, nullptr);
      Open& element = h.open.back();
      if (element.cdataEnded) return;
      if (h.cdata == 0) {
        element.cdataEnded = true;
        return;
      }
      h.gathered[h.open.size() - 1].texts.push_back(h.floor.MakeText(h.cdata));
    }

    AllocationFloor& floor;
    XML_Parser parser;
    std::vector<Open> open;
    std::vector<Gathered> gathered;
    Node document;
    size_t cdata = 0;
  };

  size_t made = 0;
};

// The blocks that a loaded tree holds, counted the same way: the floor's own count must
// match it, or the floor measures other work than the loader.
size_t BlocksOf(const DataNode& root) {
  const size_t small = std::string().capacity();
  size_t blocks = 0;
  std::vector<const DataNode*> pending{&root};
  while (!pending.empty()) {
    const DataNode* node = pending.back();
    pending.pop_back();
    blocks += (node->values.empty() ? 0 : 1) + (node->children.empty() ? 0 : 1);
    for (const std::string& value : node->values) blocks += value.size() > small ? 1 : 0;
    for (const DataNode& child : node->children) pending.push_back(&child);
  }
  return blocks;
}

// The tighter floor: the bare parse plus exactly the heap blocks that any DataNode tree
// of this document must make and free (AllocationFloor above), which no loader can
// avoid.
void BM_AllocationFloor(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile(Megabytes(state)));
  AllocationFloor floor;
  for (auto _ : state) floor.Parse(bytes, state);
  const size_t perParse = floor.Blocks() / size_t(state.iterations());
  if (perParse != BlocksOf(DataNode(DescriptionFile(Megabytes(state)))))
    state.SkipWithError("the floor makes other blocks than the tree holds");
  state.counters["blocks"] = double(perParse);
}

void BM_DataNodeLoadAndDestroy(benchmark::State& state) {
  const std::string& file = DescriptionFile(Megabytes(state));
  for (auto _ : state) {
    DataNode root(file);
    benchmark::DoNotOptimize(root.children.data());
  }
}

void BM_DataNodeDestroyOnly(benchmark::State& state) {
  const std::string& file = DescriptionFile(Megabytes(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto* root = new DataNode(file);
    state.ResumeTiming();
    delete root;
  }
}

void BM_PugixmlLoadBuffer(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile(Megabytes(state)));
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
  }
}

void BM_Tinyxml2Parse(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile(Megabytes(state)));
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    benchmark::DoNotOptimize(doc.Parse(bytes.data(), bytes.size()));
  }
}

// File sizes in MB.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReadFile)->Apply(Sizes);
BENCHMARK(BM_ExpatBareParse)->Apply(Sizes);
BENCHMARK(BM_AllocationFloor)->Apply(Sizes);
BENCHMARK(BM_DataNodeLoadAndDestroy)->Apply(Sizes);
BENCHMARK(BM_DataNodeDestroyOnly)->Apply(Sizes);
BENCHMARK(BM_PugixmlLoadBuffer)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Parse)->Arg(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
