// The data tree and its XML loader.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/exception.h>

#include "support/temp_dir.h"

namespace {

// A compact picture of a tree: values joined by '|' in brackets, then the children.
std::string Render(const DataNode& node) {
  std::string out = "[";
  for (size_t i = 0; i < node.values.size(); ++i) out += (i ? "|" : "") + node.values[i];
  out += "]";
  if (!node.children.empty()) {
    out += "{";
    for (size_t i = 0; i < node.children.size(); ++i)
      out += (i ? "," : "") + Render(node.children[i]);
    out += "}";
  }
  return out;
}

// Keeps a file from being opened for reading while it lives: on Windows by holding it
// open without sharing it, elsewhere by taking away its read permission (which root
// does not need, so there `held` is false).
class UnreadableFile {
public:
  explicit UnreadableFile(const std::string& path) : path(path) {
#ifdef _WIN32
    held = _sopen_s(&fd, path.c_str(), _O_RDONLY, _SH_DENYRW, _S_IREAD) == 0;
#else
    held = geteuid() != 0 && ::chmod(path.c_str(), 0) == 0;
#endif
  }
  ~UnreadableFile() {
#ifdef _WIN32
    if (held) _close(fd);
#else
    if (held) ::chmod(path.c_str(), 0600);
#endif
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  bool held = false;

private:
  std::string path;
  int fd = -1;
};

class DataLoad : public ::testing::Test {
protected:
  DataNode Load(const std::string& xml) { return DataNode(dir.Write("in.xml", xml)); }

  // The exception that loading `xml` throws; fails the test when it loads.
  zelk::Exception LoadError(const std::string& xml) {
    try {
      Load(xml);
    } catch (const zelk::Exception& e) {
      return e;
    }
    ADD_FAILURE() << "loaded without error: " << xml;
    return zelk::Exception("", "", 0);
  }

  TempDir dir;
};

TEST_F(DataLoad, WorkedExample) {
  const DataNode root(std::string(ZELK_TEST_FIXTURES) + "/data/worked_example.xml");
  EXPECT_EQ(Render(root), "[a|t]{[x|1],[b]{[y|2]}}");
  EXPECT_EQ(root.FirstValue(), "a");
  EXPECT_EQ(root.Lookup("x"), "1");
  EXPECT_EQ(root.children[1].Lookup("y"), "2");
}

TEST_F(DataLoad, MappingRules) {
  const struct {
    const char* xml;
    const char* tree;
  } cases[] = {
      // text content, comments and processing instructions add nothing
      {"<p>hello &amp; <!-- c --><?pi x?>more</p>", "[p]"},
      // CDATA sections in order, up to the first empty one
      {"<e><![CDATA[u]]>text<![CDATA[v]]></e>", "[e|u|v]"},
      {"<e><![CDATA[]]><![CDATA[v]]></e>", "[e]"},
      {"<e><![CDATA[u]]><![CDATA[]]><![CDATA[w]]></e>", "[e|u]"},
      // a CDATA section keeps blanks, line ends and markup-like text exactly
      {"<e><![CDATA[  a <b> &amp;\n\t]]></e>", "[e|  a <b> &amp;\n\t]"},
      // only direct CDATA children count
      {"<e><f><![CDATA[inner]]></f></e>", "[e]{[f|inner]}"},
      // attributes first, in start-tag order, then child elements
      {"<r><c/><![CDATA[k]]><d/></r>", "[r|k]{[c],[d]}"},
      {"<r z='1' a='2'><c q='3'/></r>", "[r]{[z|1],[a|2],[c]{[q|3]}}"},
      // attribute values: references replaced, outer blanks removed
      {"<r v=' \t a &amp; b\t '/>", "[r]{[v|a & b]}"},
      {"<r v='&#10; x &#13;&#9;'/>", "[r]{[v|x]}"},
      {"<r v='   '/>", "[r]{[v|]}"},
      {"<r v='&#x41;&lt;'/>", "[r]{[v|A<]}"},
      // a declaration, comments and a document type before the root change nothing
      {"<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE r>\n<r a='1'/>\n<!-- after -->", "[r]{[a|1]}"},
      // names keep their prefixes as written
      {"<ns:r xmlns:ns='u' ns:a='1'/>", "[ns:r]{[xmlns:ns|u],[ns:a|1]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(Render(Load(c.xml)), c.tree);
  }
}

TEST_F(DataLoad, CarriageReturnsInCdataBecomeLineFeeds) {
  // A conforming parser normalises line ends before anything else sees them.
  EXPECT_EQ(Render(Load("<e><![CDATA[a\r\nb\rc]]></e>")), "[e|a\nb\nc]");
}

TEST_F(DataLoad, EncodingFromByteOrderMarkComesOutAsUtf8) {
  const std::string utf8 = "<r n='\xC3\xA9'/>";
  EXPECT_EQ(Render(Load("\xEF\xBB\xBF" + utf8)), "[r]{[n|\xC3\xA9]}");
  // The same document in UTF-16 little-endian with its byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("<r n='\xE9'/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(Render(Load(utf16)), "[r]{[n|\xC3\xA9]}");
  EXPECT_EQ(Render(Load("<?xml version='1.0' encoding='ISO-8859-1'?><r n='\xE9'/>")),
            "[r]{[n|\xC3\xA9]}");
}

TEST(DataNodeTest, LookupAndFirstValue) {
  DataNode node;
  EXPECT_EQ(node.FirstValue(), "");
  EXPECT_EQ(node.Lookup("k"), "");
  DataNode oneValued;
  oneValued.values = {"k"};
  node.children.push_back(oneValued); // an element named k without CDATA: passed over
  node.children.push_back(DataNode("k", "v"));
  node.children.push_back(DataNode("k", "later"));
  node.children.push_back(DataNode("K", "case"));
  EXPECT_EQ(node.Lookup("k"), "v");
  EXPECT_EQ(node.Lookup("K"), "case");
  EXPECT_EQ(node.Lookup("missing"), "");
}

TEST(DataNodeTest, CopiesAreDeepAndIndependent) {
  DataNode original("a", "1");
  original.children.push_back(DataNode("b", "2"));
  DataNode copy(original);
  copy.children[0].values[1] = "changed";
  EXPECT_EQ(Render(original), "[a|1]{[b|2]}");
  DataNode assigned;
  assigned = original;
  EXPECT_EQ(Render(assigned), "[a|1]{[b|2]}");
  assigned = assigned;
  EXPECT_EQ(Render(assigned), "[a|1]{[b|2]}");
  DataNode moved(std::move(copy));
  EXPECT_EQ(Render(moved), "[a|1]{[b|changed]}");
}

TEST_F(DataLoad, MissingFiles) {
  const std::string missing = (dir.path() / "k.xml").string();
  std::vector<std::string> names = {missing, ""};
  const std::string unreadable = dir.Write("unreadable.xml", "<a/>");
  const UnreadableFile locked(unreadable);
  if (locked.held) names.push_back(unreadable);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    try {
      DataNode node(name);
      FAIL() << "loaded";
    } catch (const zelk::Exception& e) {
      EXPECT_EQ(e.message, "There is no such file " + name);
      EXPECT_EQ(e.file, "data");
      EXPECT_FALSE(e.line.empty());
    }
  }
}

TEST_F(DataLoad, ErrorLineCountsCrLfAndCrAsOneLineEnd) {
  const struct {
    const char* xml;
    const char* line;
  } cases[] = {
      {"<a>\n<b>\n</c>\n</a>", "3"}, {"<a>\r\n<b>\r\n</c>\r\n</a>", "3"},
      {"<a>\r<b>\r</c>\r</a>", "3"}, {"<a>\n\r\n\r</c></a>", "4"},
      {"<a x='1' x='2'/>", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const zelk::Exception e = LoadError(c.xml);
    EXPECT_EQ(e.file, "<string>");
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.message.rfind("Parsing error: ", 0), 0u) << e.message;
    EXPECT_GT(e.message.size(), std::string("Parsing error: ").size());
  }
}

TEST_F(DataLoad, NotWellFormedTextIsAParsingError) {
  const char* cases[] = {
      "",                                             // empty file
      "   \n",                                        // blanks only
      "<!-- only a comment -->",                      // no root element
      "<?xml version='1.0'?>",                        // declaration only
      "<a><b></a>",                                   // mismatched
      "<a>",                                          // unclosed
      "<a></a><b/>",                                  // a second root
      "<a/>trailing text",                            // text after the root
      "<a x='1' x='2'/>",                             // duplicate attribute
      "<a>&undefined;</a>",                           // undefined entity
      "<1a/>",                                        // bad name
      "<a>\x01</a>",                                  // bad character
      "<a><!-- a -- b --></a>",                       // malformed comment
      "<a><![CDATA[ never closed </a>",               // malformed CDATA section
      "<?xml version='1.0' standalone='maybe'?><a/>", // malformed declaration
      "<a v=\"A & B\"/>",                             // bare ampersand
      "<a v='<'/>",                                   // '<' in an attribute value
      "\x89PNG\r\n\x1a\n\x00\x01garbage",             // binary garbage
      "<a><b></b>",                                   // unclosed root
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    const zelk::Exception e = LoadError(xml);
    EXPECT_EQ(e.file, "<string>");
    EXPECT_EQ(e.message.rfind("Parsing error: ", 0), 0u) << e.message;
  }
}

TEST_F(DataLoad, ExternalEntitiesAreNeverRead) {
  const std::string secret = dir.Write("secret.txt", "SECRET");
  const std::string xml =
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + secret + "'>]><a v='x'>&e;</a>";
  const zelk::Exception e = LoadError(xml);
  EXPECT_EQ(e.file, "<string>");
  EXPECT_EQ(e.message.find("SECRET"), std::string::npos);
  // Through an attribute value, external entities are not even allowed by XML.
  LoadError("<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + secret + "'>]><a v='&e;'/>");
}

TEST_F(DataLoad, EntityBlowUpIsRefused) {
  std::string xml = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
  for (int i = 1; i <= 10; ++i)
    xml += "<!ENTITY l" + std::to_string(i) + " '" + [&] {
      std::string ten;
      for (int k = 0; k < 10; ++k) ten += "&l" + std::to_string(i - 1) + ";";
      return ten;
    }() + "'>";
  xml += "]><a v='&l10;'/>";
  const zelk::Exception e = LoadError(xml);
  EXPECT_EQ(e.file, "<string>");
  EXPECT_EQ(e.message.rfind("Parsing error: ", 0), 0u);
}

TEST_F(DataLoad, AMillionNestedElementsNeitherOverflowNorLeak) {
  const int depth = 1000000;
  std::string xml;
  xml.reserve(depth * 8);
  for (int i = 0; i < depth; ++i) xml += "<n k='1'>";
  for (int i = 0; i < depth; ++i) xml += "</n>";
  DataNode root = Load(xml);
  const DataNode* node = &root;
  int levels = 1;
  while (node->children.size() == 2) {
    node = &node->children[1];
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  const DataNode copy(root); // copying is no deeper than loading
  DataNode assigned;
  assigned = copy;
  EXPECT_EQ(assigned.children.size(), 2u);
}

// The parser takes at most 1 GiB at once, and a length must fit a signed 32-bit integer:
// longer files are refused by name before anything is read (they are sparse here).
TEST_F(DataLoad, FilesLongerThanTheParserHoldsAreRefusedUnread) {
  for (const std::uintmax_t size : {std::uintmax_t(1) << 30, std::uintmax_t(1) << 31}) {
    SCOPED_TRACE(size);
    const std::string name = (dir.path() / ("huge-" + std::to_string(size) + ".xml")).string();
    std::ofstream(name, std::ios::binary).close();
    std::error_code error;
    std::filesystem::resize_file(name, size, error);
    ASSERT_FALSE(error) << "the file system refuses sparse files: " << error.message();
    try {
      DataNode node(name);
      FAIL() << "loaded";
    } catch (const zelk::Exception& e) {
      EXPECT_EQ(e.message, "The file " + name + " is too large to load.");
      EXPECT_EQ(e.file, "data");
    }
  }
}

} // namespace
