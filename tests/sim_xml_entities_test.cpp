// Entity references in the XML readers: a reference resolves to what the document's own
// internal subset declares, or it is the parsing error "undefined entity" at the line of
// its element or text, whatever the document's DOCTYPE says of an external subset (which
// is never read).  The data loader and the world file reader share the parser, so every
// document goes through both.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/exception.h>

#include "support/temp_dir.h"
#include "world/world_file.h"

using namespace zelk::sim;

namespace {

// What the data loader and the world reader make of one document: the world's name, or
// the error's line ("" when it loads) and message.
struct Outcome {
  std::string name;
  std::string line = "";
  std::string message = "";
};

Outcome ThroughTheDataLoader(TempDir& dir, const std::string& text) {
  try {
    DataNode root(dir.Write("w.xml", text));
    return {root.Lookup("name"), "", ""};
  } catch (const zelk::Exception& e) {
    return {"", e.line, e.message};
  }
}

Outcome ThroughTheWorldReader(const std::string& text) {
  try {
    return {LoadWorldText(text, "w.xml", {}).name, "", ""};
  } catch (const WorldError& e) {
    const std::string what = e.what();
    // "w.xml:LINE: MESSAGE"
    const size_t colon = what.find(':', 6);
    if (what.rfind("w.xml:", 0) != 0 || colon == std::string::npos) return {"", "?", what};
    return {"", what.substr(6, colon - 6), what.substr(colon + 2)};
  }
}

void ExpectBothReaders(TempDir& dir, const std::string& text, const Outcome& want) {
  SCOPED_TRACE(text);
  for (const Outcome& got : {ThroughTheDataLoader(dir, text), ThroughTheWorldReader(text)}) {
    EXPECT_EQ(got.line, want.line) << got.message;
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.name, want.name);
  }
}

const Outcome kUndefined{"", "", "Parsing error: undefined entity"};

Outcome UndefinedAt(int line) {
  Outcome o = kUndefined;
  o.line = std::to_string(line);
  return o;
}

// A world whose name is `name` and whose first line after the prolog holds `text`.
std::string World(const std::string& prolog, const std::string& name, const std::string& text) {
  return prolog + "<world name=\"" + name + "\">" + text +
         "\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\"/>\n</world>\n";
}

TEST(XmlEntities, AReferenceResolvesOrIsAnErrorWhateverTheDoctype) {
  const struct {
    const char* what;
    std::string prolog; // ends in a newline: the world's element stands on line 2
    bool declares;      // the prolog declares "e" as "v"
  } prologs[] = {
      {"no doctype", "<?xml version=\"1.0\"?>\n", false},
      {"external subset", "<!DOCTYPE world SYSTEM \"x.dtd\">\n", false},
      {"public external subset", "<!DOCTYPE world PUBLIC \"-//w//x\" \"x.dtd\">\n", false},
      {"internal subset", "<!DOCTYPE world [<!ENTITY e \"v\">]>\n", true},
      {"both subsets, declared", "<!DOCTYPE world SYSTEM \"x.dtd\" [<!ENTITY e \"v\">]>\n", true},
      {"both subsets, another declared", "<!DOCTYPE world SYSTEM \"x.dtd\" [<!ENTITY f \"v\">]>\n",
       false},
      {"parameter entity reference", "<!DOCTYPE world [<!ENTITY % p \"\"> %p;]>\n", false},
      // Declarations after an unread parameter entity are not taken in.
      {"declared after a parameter entity",
       "<!DOCTYPE world [<!ENTITY % p \"\"> %p; <!ENTITY e \"v\">]>\n", false},
      {"standalone", "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE world SYSTEM \"x\">\n",
       false},
      {"nested, resolved", "<!DOCTYPE world SYSTEM \"x\" [<!ENTITY g \"v\"><!ENTITY e \"&g;\">]>\n",
       true},
      {"nested, unresolved", "<!DOCTYPE world SYSTEM \"x\" [<!ENTITY e \"&u;\">]>\n", false},
  };
  TempDir dir;
  for (const auto& p : prologs) {
    SCOPED_TRACE(p.what);
    // In an attribute, the error stands at its element's line; in text, at the reference.
    ExpectBothReaders(dir, World(p.prolog, "&e;", ""), p.declares ? Outcome{"v"} : UndefinedAt(2));
    ExpectBothReaders(dir, World(p.prolog, "n", "\n&e;"),
                      p.declares ? Outcome{"n"} : UndefinedAt(3));
  }
}

TEST(XmlEntities, WhatAnEntityHoldsIsLookedThroughWhereverItIsExpanded) {
  TempDir dir;
  const std::string external = "<!DOCTYPE world SYSTEM \"x\" [\n";
  const struct {
    const char* what;
    std::string text;
    Outcome want;
  } cases[] = {
      // An element inside the replacement text, with the reference in its attribute.
      {"markup in an entity",
       World(external + "<!ENTITY e \"<item kind='&u;' x='1' y='1'/>\">]>\n", "n", "\n &e;"),
       UndefinedAt(4)},
      {"markup in an entity, resolved",
       World(external + "<!ENTITY u 'health'><!ENTITY e \"<item kind='&u;' x='1' y='1'/>\">]>\n",
             "n", "\n &e;"),
       Outcome{"n"}},
      // A default value of the internal subset, at its declaration's line.
      {"attribute default", World(external + "<!ATTLIST world title CDATA \"&u;\">]>\n", "n", ""),
       UndefinedAt(2)},
      // Character references (the replacement text's "&#38;u;" too), CDATA sections and
      // comments name no entity.
      {"no references",
       World(external + "<!ENTITY e \"<![CDATA[&u;]]><!-- &u; -->&#38;#38;u;\">]>\n", "&#38;amp;",
             "&e;"),
       Outcome{"&amp;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectBothReaders(dir, c.text, c.want);
  }
}

// Entity names are compared as the parser reports them, whatever the document's encoding.
TEST(XmlEntities, NamesResolveInEveryEncodingTheParserReads) {
  const auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      // U+00E9 stands for the byte 0xE9 of the Latin-1 text.
      const char high = 0, low = c;
      out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  const std::string subset = "<!DOCTYPE world SYSTEM \"x\" [<!ENTITY \xE9 \"v\">]>";
  const std::string declared = World(subset + "\n", "&\xE9;", "");
  const std::string undeclared = World(subset + "\n", "&\xE8;", "");
  TempDir dir;
  ExpectBothReaders(dir, latin1 + declared, Outcome{"v"});
  ExpectBothReaders(dir, latin1 + undeclared, UndefinedAt(3));
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "UTF-16BE" : "UTF-16LE");
    ExpectBothReaders(dir, utf16(declared, bigEndian), Outcome{"v"});
    ExpectBothReaders(dir, utf16(undeclared, bigEndian), UndefinedAt(2));
  }
}

} // namespace
