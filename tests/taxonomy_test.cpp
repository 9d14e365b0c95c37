// The entity taxonomy: loading the kind tree, name lookup, the kind test, and files that
// are malformed, hostile or too big.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/taxonomy.h>

#include "support/cerr_capture.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the kind table by loading XML files and comparing the whole result, index by index, with
// an expected list of name and parent pairs. Inputs come from the fixture folder when they are
// fixed, and from a temporary directory when a test builds them, as the broken and very large ones
// are. Error cases also compare the text captured from std::cerr, so the wording of the messages
// is part of what is kept. Most tests own a local taxonomy, but those that create Entity objects
// use the global entityTaxonomy, whose contents outlive a test. They therefore load it first,
// which replaces whatever an earlier test left there.
std::string Fixture(const std::string& name) {
  return std::string(ZELK_TEST_FIXTURES) + "/taxonomy/" + name;
}

using Table = std::vector<std::pair<std::string, uint16_t>>;

// Flattens the table into plain pairs, so that one comparison covers the number of entries, their
// order (an entry's index is its id), their names and their parents.
Table Entries(const EntityTaxonomy& taxonomy) {
  Table table;
  for (const TaxonomyEntry& entry : taxonomy.entries) table.emplace_back(entry.name, entry.parent);
  return table;
}

// What remains after a reset, a missing file or a refused file: entry 0, the root, which is its
// own parent.
const Table kEntityOnly = {{"entity", 0}};

// <taxonomy> with `count` sibling kinds named k1, k2, ...
std::string FlatFile(size_t count) {
  std::string xml = "<taxonomy>";
  // The i-th sibling lands at index i because "entity" holds index 0, so a file of `count` kinds
  // asks for count + 1 entries.
  for (size_t i = 1; i <= count; ++i) xml += "<k name='k" + std::to_string(i) + "'/>";
  return xml + "</taxonomy>";
}

TEST(TaxonomyLoad, WorkedExample) {
  EntityTaxonomy taxonomy;
  EXPECT_TRUE(taxonomy.Load(Fixture("worked_example.xml")));
  EXPECT_EQ(Entries(taxonomy),
            (Table{{"entity", 0}, {"object", 0}, {"creature", 1}, {"player", 2}, {"item", 0}}));

  struct Case {
    uint16_t kind, ancestor;
    bool expected;
  };
  // Following parents from 3 gives 2, 1 and 0, so 3 lies below 2, 1 and 0 but not below 4. The
  // test is strict: {3, 3} and {1, 1} are false. Only {0, 0} is true, since entry 0 has itself as
  // parent. Entity::IsA differs here, because it accepts equal kinds.
  const Case cases[] = {
      {3, 1, true}, {3, 4, false}, {3, 0, true}, {1, 3, false}, {3, 2, true},  {2, 3, false},
      {4, 0, true}, {4, 1, false}, {0, 0, true}, {3, 3, false}, {1, 1, false}, {0, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(taxonomy.IsA(c.kind, c.ancestor), c.expected)
        << "IsA(" << c.kind << ", " << c.ancestor << ")";

  EXPECT_EQ(taxonomy.GetName(2), "creature");
  EXPECT_EQ(taxonomy.GetId("item"), 4);
  // Asking for an unknown name adds it at the end below "entity": five entries hold ids 0 to 4, so
  // "robot" becomes 5. The second request below finds that entry and the size stays at 6.
  EXPECT_EQ(taxonomy.GetId("robot"), 5);
  EXPECT_EQ(taxonomy.entries.back().name, "robot");
  EXPECT_EQ(taxonomy.entries.back().parent, 0);
  EXPECT_EQ(taxonomy.GetId("robot"), 5);
  EXPECT_EQ(taxonomy.entries.size(), 6u);
  EXPECT_FALSE(taxonomy.IsA(3, 5)); // nothing lies below a kind added later
  EXPECT_TRUE(taxonomy.IsA(5, 0));
}

TEST(TaxonomyLoad, ConstructorLoadsTheFile) {
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  EXPECT_EQ(taxonomy.entries.size(), 5u);
  // A constructor has no result to return, so a missing file shows only in the table, which still
  // holds its root.
  EntityTaxonomy missing(Fixture("no_such_file.xml"));
  EXPECT_EQ(Entries(missing), kEntityOnly);
}

TEST(TaxonomyLoad, WithoutAFileNamesAreNumberedInOrderOfFirstUse) {
  EntityTaxonomy taxonomy;
  CerrCapture err;
  // A file that is not there makes Load return false but prints nothing, unlike a file that is
  // there and cannot be parsed.
  EXPECT_FALSE(taxonomy.Load(Fixture("no_such_file.xml")));
  EXPECT_EQ(err.Text(), "");
  // "entity" is already entry 0 at this point, so the first new name gets 1. Repeating "player" as
  // a std::string must give the id that the literal got.
  EXPECT_EQ(taxonomy.GetId("entity"), 0);
  EXPECT_EQ(taxonomy.GetId("player"), 1);
  EXPECT_EQ(taxonomy.GetId("item"), 2);
  EXPECT_EQ(taxonomy.GetId(std::string("player")), 1);
  EXPECT_EQ(taxonomy.GetId("wall"), 3);
  EXPECT_EQ(Entries(taxonomy), (Table{{"entity", 0}, {"player", 0}, {"item", 0}, {"wall", 0}}));
}

TEST(TaxonomyLoad, EmptyRootGivesOnlyEntity) {
  EntityTaxonomy taxonomy;
  // The document's root element adds no entry itself; only the elements inside it become kinds.
  EXPECT_TRUE(taxonomy.Load(Fixture("empty_root.xml")));
  EXPECT_EQ(Entries(taxonomy), kEntityOnly);
}

// Deep nesting, nameless elements, duplicate names, trimmed and referenced values, and
// nodes that are not elements.
TEST(TaxonomyLoad, NestingAndNames) {
  EntityTaxonomy taxonomy;
  ASSERT_TRUE(taxonomy.Load(Fixture("nested.xml")));
  EXPECT_EQ(Entries(taxonomy), (Table{{"entity", 0},
                                      {"world", 0},
                                      {"animal", 1},
                                      {"dog", 2},
                                      {"puppy", 3},
                                      {"newborn", 4},
                                      {"cat", 2},
                                      {"", 1},
                                      {"orphan", 7},
                                      {"animal", 1},
                                      {"fish & chips", 0},
                                      {"tabbed", 0}}));
  // "animal" stands at 2 and again at 9; a lookup by name gives the smaller index, so the second
  // can be reached only by its id.
  EXPECT_EQ(taxonomy.GetId("animal"), 2);
  EXPECT_EQ(taxonomy.GetId(""), 7);
  // From 5 the parents are 4, 3, 2, 1 and 0. Entry 6 is a sibling branch under 2 and is not on
  // that path.
  EXPECT_TRUE(taxonomy.IsA(5, 1));
  EXPECT_TRUE(taxonomy.IsA(5, 2));
  EXPECT_FALSE(taxonomy.IsA(5, 6));
  EXPECT_FALSE(taxonomy.IsA(9, 2)); // the second "animal" is a kind of its own
}

TEST(TaxonomyLoad, ReloadStartsOverAndLookupsFollowIt) {
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  // Ids hold only for the table they came from: "player" is 3 here and 1 after the next file is
  // loaded. Asking twice before the reload also covers an answer given from an earlier lookup.
  EXPECT_EQ(taxonomy.GetId("player"), 3);
  EXPECT_EQ(taxonomy.GetId("player"), 3);
  // Entry 3 is again named "player" here, but the first one is entry 1.
  ASSERT_TRUE(taxonomy.Load(Fixture("player_first.xml")));
  EXPECT_EQ(taxonomy.GetId("player"), 1);
  EXPECT_EQ(taxonomy.GetId("creature"), 3);
  taxonomy.Reset();
  EXPECT_EQ(Entries(taxonomy), kEntityOnly);
  // Numbering starts again after the reset, so "creature", which was 3 a moment ago, is now the
  // first new name and gets 1.
  EXPECT_EQ(taxonomy.GetId("creature"), 1);
  EXPECT_EQ(taxonomy.GetId("player"), 2);
}

// `entries` is public: after any edit of it, GetId gives what a search from index 0
// gives, whatever it answered before.
TEST(TaxonomyLoad, LookupsFollowEditsOfTheTable) {
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  ASSERT_EQ(taxonomy.GetId("player"), 3);
  taxonomy.entries[1].name = "player"; // now also at a smaller index
  EXPECT_EQ(taxonomy.GetId("player"), 1);
  EXPECT_EQ(taxonomy.GetId(std::string("player")), 1);
  taxonomy.entries[1].name = "object";
  taxonomy.entries[3].name = "robot"; // no longer anywhere
  // With entries 1 and 3 both renamed, no "player" is left, so the lookup adds one at index 5
  // instead of returning the 3 or 1 it gave before.
  EXPECT_EQ(taxonomy.GetId("player"), 5);
  EXPECT_EQ(taxonomy.entries.size(), 6u);
}

TEST(TaxonomyIsA, KindOutsideTheTableThrows) {
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  // The table holds ids 0 to 4, so 5 is the first one outside it, and 65535 is the largest value a
  // uint16_t can carry.
  for (uint16_t kind : {uint16_t(5), uint16_t(17), uint16_t(65535)}) {
    try {
      taxonomy.IsA(kind, 0);
      ADD_FAILURE() << "no exception for kind " << kind;
    } catch (const zelk::Exception& e) {
      EXPECT_EQ(e.message, "Unknown entity " + std::to_string(kind) + ".");
      EXPECT_EQ(e.file, "taxonomy");
      EXPECT_NE(e.line, "");
    }
  }
  EXPECT_THROW(taxonomy.GetName(5), zelk::Exception);
  // Asking about an unknown number adds nothing, in contrast to asking about an unknown name.
  EXPECT_EQ(taxonomy.entries.size(), 5u);
  // A default-constructed taxonomy that has been neither loaded nor reset does not know even kind
  // 0.
  EXPECT_THROW(EntityTaxonomy().IsA(0, 0), zelk::Exception);
}

TEST(TaxonomyEntity, KindTestByName) {
  ASSERT_TRUE(entityTaxonomy.Load(Fixture("worked_example.xml")));
  const Entity player("player", 7);
  EXPECT_EQ(player.kind, 3);
  EXPECT_EQ(player.tag, 7);
  EXPECT_EQ(player.GetName(), "player");
  for (const char* name : {"creature", "object", "entity", "player"})
    EXPECT_TRUE(player.IsA(name)) << name;
  EXPECT_FALSE(player.IsA("item"));
  EXPECT_TRUE(player.IsA(std::string("creature")));
  EXPECT_FALSE(player.IsA(std::string("item")));
  EXPECT_TRUE(player.IsA(Entity("object")));
  EXPECT_TRUE(player == Entity(std::string("player"), 1)); // the tag is not compared

  const Entity item("item");
  EXPECT_FALSE(item.IsA("player"));
  // Every name used so far was in the file, so building entities and testing them has left the
  // table as loaded.
  EXPECT_EQ(entityTaxonomy.entries.size(), 5u);

  // A name the table lacks joins it below "entity", and nothing known lies below it.
  EXPECT_FALSE(item.IsA("dragon"));
  EXPECT_EQ(entityTaxonomy.entries.size(), 6u);
  EXPECT_EQ(entityTaxonomy.entries[5].name, "dragon");
  EXPECT_EQ(entityTaxonomy.entries[5].parent, 0);
  const Entity dragon("dragon");
  // The question put to `item` above has already given "dragon" id 5, so this entity reuses that
  // entry.
  EXPECT_EQ(dragon.kind, 5);
  EXPECT_TRUE(dragon.IsA("dragon"));
  EXPECT_TRUE(dragon.IsA("entity"));
  EXPECT_FALSE(dragon.IsA("player"));
  EXPECT_EQ(entityTaxonomy.entries.size(), 6u);
}

TEST(TaxonomyEntity, UnknownKindThrowsUnlessTheKindsAreEqual) {
  ASSERT_TRUE(entityTaxonomy.Load(Fixture("worked_example.xml")));
  Entity stranger("player");
  stranger.kind = 900;                 // set by a body outside this library
  EXPECT_TRUE(stranger.IsA(stranger)); // equal kinds never consult the table
  try {
    // "player" resolves to 3, which differs from 900, so this time the table is consulted, and 900
    // is past its five entries.
    stranger.IsA("player");
    ADD_FAILURE() << "no exception";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message, "Unknown entity 900.");
    EXPECT_EQ(e.file, "taxonomy");
  }
  EXPECT_EQ(entityTaxonomy.entries.size(), 5u);
}

TEST(TaxonomyErrors, ParsingErrorLineAndNothingAdded) {
  TempDir dir;
  // The elements before the fault are not added either.
  const std::string file = dir.Write(
      "bad.xml", "<taxonomy>\n  <kind name='object'>\n    <kind name='x'>\n</taxonomy>\n");
  // Filled beforehand, so that the check for a lone "entity" also proves that a failed load drops
  // the previous contents.
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  CerrCapture err;
  EXPECT_FALSE(taxonomy.Load(file));
  EXPECT_EQ(err.Text(), "Parsing error mismatched tag occured in " + file + " at line 4\n");
  EXPECT_EQ(Entries(taxonomy), kEntityOnly);
  EXPECT_EQ(taxonomy.GetId("object"), 1);
}

// Every hostile or broken file is refused with one parsing error line and leaves only
// entry 0; none of them expands an entity or reads another file.
TEST(TaxonomyErrors, BadInputs) {
  TempDir dir;
  // Would add kinds if it were ever read as an entity or as the external subset.
  const std::string leak = dir.Write("leak.xml", "<kind name='leaked'/>");
  std::string laughs = "<?xml version='1.0'?>\n<!DOCTYPE taxonomy [\n <!ENTITY l0 'ha'>\n";
  for (int i = 1; i <= 20; ++i) {
    laughs += " <!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>\n";
  }
  laughs += "]>\n<taxonomy><kind name='&l20;'/></taxonomy>\n";

  struct Case {
    const char* what;
    std::string bytes;
    std::string message; // the parser's text
    int line;
  };
  const Case cases[] = {
      {"empty file", "", "no element found", 1},
      {"garbage", std::string("\x01\xff\xfe garbage \x00\x7f", 14),
       "not well-formed (invalid token)", 1},
      {"text without root", "just words\n", "syntax error", 1},
      {"unclosed root", "<taxonomy>\n<kind name='a'/>\n", "no element found", 3},
      {"two roots", "<taxonomy/>\n<taxonomy/>\n", "junk after document element", 2},
      {"undefined entity", "<taxonomy><k name='&nope;'/></taxonomy>", "undefined entity", 1},
      {"billion laughs", laughs,
       "limit on input amplification factor (from DTD and entities) breached", 25},
      {"external entity",
       "<!DOCTYPE taxonomy [\n<!ENTITY ext SYSTEM 'file:///etc/passwd'>\n]>\n"
       "<taxonomy><kind name='a'/>&ext;</taxonomy>\n",
       "error in processing external entity reference", 4},
      {"external entity in a file",
       "<!DOCTYPE taxonomy [\n<!ENTITY ext SYSTEM '" + leak +
           "'>\n]>\n"
           "<taxonomy>&ext;</taxonomy>\n",
       "error in processing external entity reference", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Write truncates an existing file, so each case replaces the bytes of the one before under
    // the same name.
    const std::string file = dir.Write("case.xml", c.bytes);
    EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
    CerrCapture err;
    EXPECT_FALSE(taxonomy.Load(file));
    EXPECT_EQ(err.Text(), "Parsing error " + c.message + " occured in " + file + " at line " +
                              std::to_string(c.line) + "\n");
    EXPECT_EQ(Entries(taxonomy), kEntityOnly);
  }
}

// The taxonomy parses what the data loader parses, with the same protections: internal
// entities are expanded, and a file either loads in both or fails in both with the same
// parser message and line.
TEST(TaxonomyLoad, EntityDeclarationsAreParsedAsTheDataLoaderParsesThem) {
  TempDir dir;
  const std::string leak = dir.Write("leak.xml", "<kind name='leaked'/>");
  const struct {
    const char* what;
    std::string bytes;
    // The failing cases leave this empty. A loaded table has at least "entity", so such a case
    // would not match if it did load.
    Table entries; // when it loads
  } cases[] = {
      {"internal entity",
       "<!DOCTYPE t [<!ENTITY p ' player '>]><t><k name='&p;'/></t>",
       {{"entity", 0}, {"player", 0}}},
      {"entity in an entity",
       "<!DOCTYPE t [<!ENTITY a 'pla'><!ENTITY p '&a;yer'>]><t><k name='&p;'><k/></k></t>",
       {{"entity", 0}, {"player", 0}, {"", 1}}},
      {"parameter entity never read",
       "<!DOCTYPE t [\n<!ENTITY % ext SYSTEM '" + leak + "'>\n%ext;\n]>\n<t><k name='a'/></t>",
       {{"entity", 0}, {"a", 0}}},
      {"external entity", "<!DOCTYPE t [<!ENTITY e SYSTEM '" + leak + "'>]>\n<t>\n&e;</t>", {}},
      {"undeclared entity", "<!DOCTYPE t [<!ENTITY e 'x'>]><t><k name='&f;'/></t>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.Write("case.xml", c.bytes);
    std::string dataError;
    try {
      DataNode node(file);
    } catch (const zelk::Exception& e) {
      dataError = e.message.substr(std::string("Parsing error: ").size()) + " at line " + e.line;
    }
    EntityTaxonomy taxonomy;
    CerrCapture err;
    const bool loaded = taxonomy.Load(file);
    EXPECT_EQ(loaded, dataError.empty()) << dataError;
    if (loaded) {
      EXPECT_EQ(Entries(taxonomy), c.entries);
      EXPECT_EQ(err.Text(), "");
    } else {
      // The taxonomy puts the file name between the parser's text and the line, so the data
      // loader's error is split at " at line " and joined again around it.
      EXPECT_EQ(err.Text(), "Parsing error " + dataError.substr(0, dataError.find(" at line ")) +
                                " occured in " + file +
                                dataError.substr(dataError.find(" at line ")) + "\n");
    }
  }
}

TEST(TaxonomyErrors, ExternalSubsetIsNotRead) {
  TempDir dir;
  const std::string dtd = dir.Write("kinds.dtd", "<!ENTITY leaked 'player'>\n");
  // The second file exists and does declare the entity, so reading it would make the load succeed
  // and fail this test.
  for (const std::string& system : {std::string("file:///etc/passwd"), dtd}) {
    SCOPED_TRACE(system);
    const std::string file = dir.Write(
        "case.xml", "<!DOCTYPE taxonomy SYSTEM '" + system +
                        "'>\n"
                        "<taxonomy><kind name='&leaked;'/><kind name='item'/></taxonomy>\n");
    EntityTaxonomy taxonomy;
    CerrCapture err;
    // Read, the subset would have declared the entity; unread, the reference cannot be
    // resolved, as in a file without the subset.
    EXPECT_FALSE(taxonomy.Load(file));
    EXPECT_EQ(err.Text(), "Parsing error undefined entity occured in " + file + " at line 2\n");
    EXPECT_EQ(Entries(taxonomy), kEntityOnly);
  }
}

TEST(TaxonomyLimits, TableThatJustFitsTakesNoNewName) {
  TempDir dir;
  // 65535 kinds and "entity" make 65536 entries, which uses every id from 0 to 65535 that a
  // uint16_t can hold.
  const std::string file = dir.Write("full.xml", FlatFile(65535));
  EntityTaxonomy& taxonomy = entityTaxonomy; // the one that Entity consults
  CerrCapture err;
  ASSERT_TRUE(taxonomy.Load(file));
  EXPECT_EQ(err.Text(), "");
  ASSERT_EQ(taxonomy.entries.size(), 65536u);
  EXPECT_EQ(taxonomy.entries[65535].name, "k65535");
  EXPECT_EQ(taxonomy.GetId("k65535"), 65535);
  EXPECT_EQ(taxonomy.GetId("k1"), 1);
  try {
    // The next id would be 65536, which as a uint16_t is 0, so the lookup has to throw rather than
    // answer.
    taxonomy.GetId("robot");
    ADD_FAILURE() << "no exception";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.file, "taxonomy");
    EXPECT_THAT(e.message, HasSubstr("robot"));
  }
  EXPECT_THROW(Entity("robot"), zelk::Exception); // ids never wrap around to "entity"
  EXPECT_EQ(taxonomy.entries.size(), 65536u);
  EXPECT_TRUE(taxonomy.IsA(65535, 0));
}

TEST(TaxonomyLimits, MoreKindsThanIdsKeepWhatFitsWithOneWarning) {
  TempDir dir;
  const std::string file = dir.Write("over.xml", FlatFile(70000));
  EntityTaxonomy taxonomy;
  CerrCapture err;
  // Too many kinds is not a failure: Load returns true and keeps k1 to k65535, dropping the last
  // 4465 of the 70000.
  EXPECT_TRUE(taxonomy.Load(file));
  EXPECT_EQ(err.Text(), "Warning: The entity taxonomy " + file +
                            " holds more kinds than ids can number; only its first 65536 "
                            "entries were kept.\n");
  ASSERT_EQ(taxonomy.entries.size(), 65536u);
  EXPECT_EQ(taxonomy.entries[65535].name, "k65535");
  EXPECT_EQ(taxonomy.entries[65535].parent, 0);
  // The dropped kind is an unknown name now, and the full table has no room to add it.
  EXPECT_THROW(taxonomy.GetId("k65536"), zelk::Exception);
}

// A million nested elements: no stack overflow, the first 65535 form one chain, and the
// rest are dropped with one warning.
TEST(TaxonomyLimits, MillionDeepNesting) {
  constexpr size_t kDepth = 1000000;
  std::string xml = "<taxonomy><k name='top'>";
  // Each level takes 7 bytes, 3 for "<k>" and 4 for "</k>", so 8 per level is enough to build the
  // text without growing it again.
  xml.reserve(8 * kDepth + 64);
  for (size_t i = 1; i < kDepth; ++i) xml += "<k>";
  for (size_t i = 1; i < kDepth; ++i) xml += "</k>";
  xml += "</k><k name='after'/></taxonomy>";
  TempDir dir;
  const std::string file = dir.Write("deep.xml", xml);
  // The text is on disk by now; clear alone would keep its roughly 7 MB allocated during the load.
  xml.clear();
  xml.shrink_to_fit();

  EntityTaxonomy taxonomy;
  CerrCapture err;
  EXPECT_TRUE(taxonomy.Load(file));
  const std::string warning = err.Text();
  EXPECT_THAT(warning, StartsWith("Warning: The entity taxonomy "));
  // One line in total, not one for each of the dropped elements.
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1);
  ASSERT_EQ(taxonomy.entries.size(), 65536u);
  EXPECT_EQ(taxonomy.entries[1].name, "top");
  EXPECT_EQ(taxonomy.entries[1].parent, 0);
  size_t chained = 0;
  // Starts at 2 because entry 1 is the named "top". Entries 2 to 65535 make 65534 nameless links,
  // each the child of the entry just before it.
  for (size_t i = 2; i < taxonomy.entries.size(); ++i)
    chained += taxonomy.entries[i].parent == i - 1 && taxonomy.entries[i].name.empty();
  EXPECT_EQ(chained, 65534u);
  EXPECT_TRUE(taxonomy.IsA(65535, 1));
  EXPECT_EQ(taxonomy.GetId("top"), 1);
  // "after" follows the whole nest in the file, when the table was already full, so it was dropped
  // although it sits directly under the root.
  EXPECT_THROW(taxonomy.GetId("after"), zelk::Exception);
}

TEST(TaxonomyLimits, FileTooLargeToParseIsRefusedUnread) {
  TempDir dir;
  const std::string file = (dir.path() / "huge.xml").string();
  { std::ofstream(file, std::ios::binary) << "<taxonomy>"; }
  std::error_code error;
  // The stream above was closed at the end of its scope, so its ten bytes are written before the
  // size changes. The size is 3221225472 bytes, more than a 32-bit int can hold, hence the cast
  // before the shift.
  std::filesystem::resize_file(file, std::uintmax_t(3) << 30, error); // sparse: nothing is written
  ASSERT_FALSE(error) << error.message();
  EntityTaxonomy taxonomy(Fixture("worked_example.xml"));
  CerrCapture err;
  EXPECT_FALSE(taxonomy.Load(file));
  // The added space reads as zero bytes, which are not valid XML, so a parsing error here instead
  // of this warning would mean that the content had been parsed.
  EXPECT_EQ(err.Text(), "Warning: The entity taxonomy " + file + " is too large to load.\n");
  EXPECT_EQ(Entries(taxonomy), kEntityOnly);
}

} // namespace
