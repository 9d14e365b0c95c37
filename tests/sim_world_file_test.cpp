// World files: a good file gives the world it describes; a file with a mistake gives
// one message naming the file, the line and what is wrong.
#include <filesystem>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "support/temp_dir.h"
#include "world/world_file.h"

using namespace zelk::sim;

namespace {

// The taxonomy is loaded before its kinds are listed. The loader checks each item's kind against
// the list it is handed, so the tests need the shipped kinds here: "health" must be in it and
// "dragon" must not.
std::vector<std::string> Kinds() {
  simtest::LoadShippedTaxonomy();
  return TaxonomyKinds();
}

// Several values are written so that the loaded world has to differ from the raw text: the box
// gives its x corners right to left, the heading goes past a full turn, the player names no kind,
// and the first waypoint has no z. Two tests share this text, one with LF and one with CR LF line
// ends, so a change here has to suit both.
const char kGood[] = "<?xml version=\"1.0\"?>\n"
                     "<world name=\"small\" ticks=\"50\">\n"
                     "  <arena width=\"800\" depth=\"600\" wall=\"10\"/>\n"
                     "  <wall x1=\"400\" y1=\"100\" x2=\"400\" y2=\"500\"/>\n"
                     "  <box x1=\"100\" y1=\"100\" x2=\"50\" y2=\"200\" height=\"30\"/>\n"
                     "  <animat x=\"600\" y=\"300\" heading=\"450\" speed=\"20\"/>\n"
                     "  <player name=\"red\" speed=\"5\" loop=\"false\" delay=\"3\">\n"
                     "    <waypoint x=\"200\" y=\"300\"/>\n"
                     "    <waypoint x=\"200\" y=\"400\" z=\"10\"/>\n"
                     "  </player>\n"
                     "  <item kind=\"health\" x=\"700\" y=\"500\"/>\n"
                     "</world>\n";

TEST(WorldFile, AGoodFileGivesTheWorldItDescribes) {
  TempDir dir;
  // The path on disk and the name for messages are separate arguments. Expected messages can
  // therefore say "good.xml" or "bad.xml" whatever the temporary directory is called.
  World w = LoadWorldFile(dir.Write("good.xml", kGood), "good.xml", Kinds());
  EXPECT_EQ(w.name, "small");
  EXPECT_EQ(w.ticks, 50);
  EXPECT_EQ(w.width, 800);
  // ASSERT rather than EXPECT, because walls[4] is read next and a shorter list must end the test
  // first. The edges take indexes 0 to 3, so the file's own wall is at 4.
  ASSERT_EQ(w.walls.size(), 5u); // four edges, then the file's wall
  EXPECT_EQ(w.walls[4].a.x, 400);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].min.x, 50); // corners in either order
  // Headings are brought into one turn: 450 - 360 = 90.
  EXPECT_EQ(w.animats[0].heading, 90);
  EXPECT_EQ(w.animats[0].speed, 20);
  ASSERT_EQ(w.players.size(), 1u);
  // The file's player has no kind attribute, so this is the default.
  EXPECT_EQ(w.players[0].kind, "player");
  EXPECT_FALSE(w.players[0].loop);
  EXPECT_EQ(w.players[0].delay, 3);
  ASSERT_EQ(w.players[0].route.size(), 2u);
  EXPECT_EQ(w.players[0].route[1].z, 10);
  // The <player> element has no position of its own; it starts at its first waypoint, (200, 300).
  EXPECT_EQ(w.players[0].position.x, 200);
  ASSERT_EQ(w.items.size(), 1u);
  // The element gives only a kind, and the item takes its name from that.
  EXPECT_EQ(w.items[0].name, "health");
}

// The smallest arena that the replay page draws loads, with a body small enough for it.
TEST(WorldFile, TheSmallestArenaLoads) {
  // The body fits with room to spare: its centre is 0.5 from every edge, its radius is 0.1 and the
  // walls have no thickness. The text is passed straight to the loader, so no temporary file is
  // needed.
  const World w = LoadWorldText("<world><arena width=\"1\" depth=\"1\" wall=\"0\"/>"
                                "<animat x=\"0.5\" y=\"0.5\" radius=\"0.1\" speed=\"0.05\"/>"
                                "</world>",
                                "tiny.xml", Kinds());
  // The limit itself is allowed. The table of mistakes below holds the other side of it, where a
  // depth of 0.999 is refused.
  EXPECT_EQ(w.width, kSmallestArena);
  EXPECT_EQ(w.depth, kSmallestArena);
  // The four edges are made even when the wall thickness is 0.
  EXPECT_EQ(w.walls.size(), 4u);
}

TEST(WorldFile, TheBuiltInDefaultIsTheShippedExample) {
  std::string shipped = simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml");
  // The comparison is exact, so a space or an XML comment changed in only one of the two texts
  // fails here.
  EXPECT_EQ(DefaultWorldText(), shipped);
  World w = LoadWorldText(DefaultWorldText(), "default world", Kinds());
  EXPECT_FALSE(w.players.empty());
  EXPECT_FALSE(w.items.empty());
  // The replay's names and colours: the players as they are called, the QuorlBrain's
  // five styles by what they show.
  EXPECT_EQ(w.players[0].name, "red");
  EXPECT_EQ(w.players[0].colour, "#d55e00");
  EXPECT_EQ(w.players[1].colour, "#0072b2");
  ASSERT_EQ(w.styles.size(), 5u);
  // Styles stand in order of their codes, so an index is also a code. The checks below rely on
  // that.
  for (int code = 0; code < 5; ++code) EXPECT_EQ(w.styles[code].code, code);
  // The two escapes are the UTF-8 bytes of the degree sign. A hex escape takes in every hex digit
  // that follows it, so the space after the second one is what ends it.
  EXPECT_EQ(w.styles[1].name, "away line while fleeing; 45\xc2\xb0 to the right, head high");
  EXPECT_EQ(w.styles[3].colour, "");
}

// The message must begin with `where`, while `what` may stand anywhere in it.
struct Bad {
  const char* where; // "file:line:"
  const char* what;
};

// Every file is the smallest sound world with one mistake put in.
std::string Sound(const std::string& inside) {
  return "<world>\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\"/>\n" + inside +
         "</world>\n";
}

TEST(WorldFile, MistakesAreNamedWithFileAndLine) {
  const std::string wall = "<wall x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/>\n";
  const std::pair<std::string, Bad> cases[] = {
      {"<world><arena width=\"10\"></world>", {"bad.xml:1:", "Parsing error: "}},
      {"<world>\n\n<arena width=\"8\" depth=\"6\"/>\n<animat x=\"1\" y=\"1\"\n</world>",
       {"bad.xml:5:", "Parsing error: "}},
      {"<planet/>", {"bad.xml:1:", "the root element must be <world>"}},
      {"<world>\n<animat x=\"1\" y=\"1\"/>\n</world>", {"bad.xml:1:", "no <arena>"}},
      {"<world>\n<arena width=\"8\" depth=\"6\"/>\n</world>", {"bad.xml:1:", "no <animat>"}},
      {Sound("<wal x1=\"1\"/>\n"), {"bad.xml:4:", "unknown element <wal>"}},
      {Sound(wall + "<wall x1=\"1\" y1=\"2\" x2=\"abc\" y2=\"4\"/>\n"),
       {"bad.xml:5:", "x2=\"abc\" is not a number"}},
      {Sound("<wall x1=\"1\" y1=\"2\" x2=\"3\"/>\n"), {"bad.xml:4:", "needs the attribute 'y2'"}},
      {Sound("<box x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\" heigth=\"9\"/>\n"),
       {"bad.xml:4:", "<box> has no attribute 'heigth'"}},
      {Sound("<box x1=\"1\" y1=\"2\" x2=\"1\" y2=\"4\"/>\n"), {"bad.xml:4:", "<box> is flat"}},
      {Sound("<player name=\"red\">\n</player>\n"), {"bad.xml:4:", "'red' has no <waypoint>"}},
      {Sound("<player>\n<waypoint x=\"1\" y=\"1\"/>\n<waypoint x=\"9000\" y=\"1\"/>\n</player>\n"),
       {"bad.xml:6:", "<waypoint> lies outside the arena"}},
      {Sound("<player speed=\"-2\"><waypoint x=\"1\" y=\"1\"/></player>\n"),
       {"bad.xml:4:", "speed must not be negative"}},
      {Sound("<player loop=\"yes\"><waypoint x=\"1\" y=\"1\"/></player>\n"),
       {"bad.xml:4:", "loop must be true or false"}},
      {Sound("<player><step x=\"1\" y=\"1\"/></player>\n"),
       {"bad.xml:4:", "unknown element <step>"}},
      {Sound("<item kind=\"dragon\" x=\"5\" y=\"5\"/>\n"),
       {"bad.xml:4:", "kind 'dragon' is not in zelk/Entity.xml"}},
      {Sound("<item x=\"5\" y=\"5\"/>\n"), {"bad.xml:4:", "needs the attribute 'kind'"}},
      {Sound("<!-- <wall> in a comment is not an element -->\n<item kind=\"ammo\" x=\"nan\" "
             "y=\"5\"/>\n"),
       {"bad.xml:5:", "x=\"nan\" is not a"}},
      {"<world>\n<arena width=\"800\" depth=\"600\"/>\n<arena width=\"8\" depth=\"6\"/>\n"
       "<animat x=\"1\" y=\"1\"/></world>",
       {"bad.xml:3:", "a second <arena>"}},
      {"<world ticks=\"0\">\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" "
       "y=\"100\"/></world>",
       {"bad.xml:1:", "ticks must be at least 1"}},
      {"<world>\n<arena width=\"0\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\"/></world>",
       {"bad.xml:2:", "width must be greater than 0"}},
      {"<world>\n<arena width=\"800\" depth=\"600\"/>\n<box x1=\"50\" y1=\"50\" x2=\"150\" "
       "y2=\"150\"/>\n"
       "<animat x=\"100\" y=\"100\"/></world>",
       {"bad.xml:4:", "<animat> starts inside a box"}},
      {"<world>\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"5\" y=\"100\"/></world>",
       {"bad.xml:3:", "<animat> starts inside a wall"}},
      {"<world>\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\" "
       "fov=\"400\"/></world>",
       {"bad.xml:3:", "fov must be at most 360"}},
      {"<world>\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" y=\"100\" "
       "speed=\"1e300\"/></world>",
       {"bad.xml:3:", "speed must be at most 1000"}},
      {"<world ticks=\"99999999999\">\n<arena width=\"800\" depth=\"600\"/>\n<animat x=\"100\" "
       "y=\"100\"/></world>",
       {"bad.xml:1:", "is not a whole number"}},
      // Smaller than the replay page draws, and numbers that the geometry cannot hold.
      {"<world>\n<arena width=\"0.0001\" depth=\"0.0001\" wall=\"0\"/>\n<animat x=\"0\" "
       "y=\"0\" radius=\"0.00001\"/></world>",
       {"bad.xml:2:", "<arena> width must be at least 1, the smallest arena that the replay page"}},
      {"<world>\n<arena width=\"800\" depth=\"0.999\" wall=\"0\"/>\n<animat x=\"1\" "
       "y=\"0.5\" radius=\"0.1\"/></world>",
       {"bad.xml:2:", "<arena> depth must be at least 1"}},
      {Sound("<wall x1=\"-1e300\" y1=\"0\" x2=\"1e300\" y2=\"0\"/>\n"),
       {"bad.xml:4:", "<wall> x1 must be between -1e+07 and 1e+07"}},
      {Sound("<box x1=\"1\" y1=\"2\" x2=\"3\" y2=\"-2e7\"/>\n"),
       {"bad.xml:4:", "<box> y2 must be between"}},
      {Sound("<wall x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\" thickness=\"1e300\"/>\n"),
       {"bad.xml:4:", "thickness must be at most 1e+06"}},
      {Sound("<item kind=\"ammo\" x=\"5\" y=\"5\" z=\"1e30\"/>\n"),
       {"bad.xml:4:", "<item> z must be between"}},
  };
  std::vector<std::string> kinds = Kinds();
  for (const auto& [text, bad] : cases) {
    TempDir dir;
    std::string path = dir.Write("bad.xml", text);
    // All cases share the checks below, so a failure can be told apart only by the text printed
    // with it.
    SCOPED_TRACE(text);
    try {
      LoadWorldFile(path, "bad.xml", kinds);
      // Reached only when the loader accepts the file. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const WorldError& e) {
      std::string message = e.what();
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the file and line.
      EXPECT_EQ(message.rfind(bad.where, 0), 0u) << message;
      EXPECT_NE(message.find(bad.what), std::string::npos) << message;
      // A message is one line, also when it passes on what the XML parser said.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// Many elements of a kind that must differ: the second of a code is found, named on its
// line, however many came before it.
TEST(WorldFile, ADuplicateAmongManyStylesIsNamedOnItsLine) {
  constexpr int kStyles = 20000;
  std::string inside;
  for (int code = 0; code < kStyles; ++code)
    inside += "<style code=\"" + std::to_string(code) + "\"/>\n";
  inside += "<style code=\"" + std::to_string(kStyles / 2) + "\"/>\n";
  try {
    LoadWorldText(Sound(inside), "many.xml", Kinds());
    ADD_FAILURE() << "no error";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()), "many.xml:" + std::to_string(4 + kStyles) +
                                         ": a second <style> for code " +
                                         std::to_string(kStyles / 2));
  }
}

// A file saved by a Windows editor ends its lines with CR LF: it reads as the same world,
// and a mistake in it is named on the same line.
TEST(WorldFile, CrLfLineEndsReadAlike) {
  // Every LF becomes CR LF. The input must not hold CR LF already, or its line ends would get a
  // second CR.
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  TempDir dir;
  const World w = LoadWorldFile(dir.Write("good.xml", crlf(kGood)), "good.xml", Kinds());
  EXPECT_EQ(w.name, "small");
  EXPECT_EQ(w.walls.size(), 5u);
  ASSERT_EQ(w.players.size(), 1u);
  EXPECT_EQ(w.players[0].route.size(), 2u);
  ASSERT_EQ(w.items.size(), 1u);
  EXPECT_EQ(w.items[0].name, "health");
  const std::string bad =
      dir.Write("bad.xml", crlf(Sound("<wall x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/>\n"
                                      "<wall x1=\"1\" y1=\"2\" x2=\"abc\" y2=\"4\"/>\n")));
  try {
    LoadWorldFile(bad, "bad.xml", Kinds());
    ADD_FAILURE() << "no error";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("bad.xml:5: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("x2=\"abc\" is not a number"), std::string::npos)
        << e.what();
  }
}

TEST(WorldFile, MessagesListWhatIsAllowedAndShortenLongValues) {
  // 10 << 20 is 10485760 digits. The case that puts an x after them makes a value of 10485761
  // bytes, the size its message must give, and the x is what stops it from being a number.
  const std::string huge(10 << 20, '7');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {Sound("<box x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\" heigth=\"9\"/>\n"),
       "bad.xml:4: <box> has no attribute 'heigth' (allowed: x1, y1, x2, y2, height)"},
      {Sound("<player team=\"red\"><waypoint x=\"1\" y=\"1\"/></player>\n"),
       "bad.xml:4: <player> has no attribute 'team' (allowed: name, kind, colour, speed, loop, "
       "delay)"},
      {Sound("<player colour=\"red\"><waypoint x=\"1\" y=\"1\"/></player>\n"),
       "bad.xml:4: <player> colour=\"red\" is not a colour like #d55e00"},
      {Sound("<style code=\"1\" name=\"a\"/>\n<style code=\"1\" colour=\"#00ff00\"/>\n"),
       "bad.xml:5: a second <style> for code 1"},
      {Sound("<style name=\"away\"/>\n"), "bad.xml:4: <style> needs the attribute 'code'"},
      {Sound("<style code=\"2\" colour=\"#12345g\"/>\n"),
       "bad.xml:4: <style> colour=\"#12345g\" is not a colour like #d55e00"},
      {"<world size=\"2\"/>", "bad.xml:1: <world> has no attribute 'size' (allowed: name, ticks)"},
      {Sound("<wal x1=\"1\"/>\n"),
       "bad.xml:4: unknown element <wal> (expected arena, wall, box, animat, player, item, "
       "style)"},
      {Sound("<item kind=\"dragon\" x=\"5\" y=\"5\"/>\n"),
       "bad.xml:4: <item> kind 'dragon' is not in zelk/Entity.xml (known kinds: entity, "},
      {Sound("<wall x1=\"1\" y1=\"2\" x2=\"3\" y2=\"" + huge + "x\"/>\n"),
       "bad.xml:4: <wall> y2=\"777777777777777777777777777777777777777777777777... (10485761 "
       "bytes)\" is not a number"},
      {"<world>\n<z" + huge + "/>\n</world>", "bad.xml:2: unknown element <z777777777777"},
      {"<world><a><b><c><d><e><f><g>\n<h/></g></f></e></d></c></b></a></world>",
       "bad.xml:2: elements nested more than 8 levels deep"},
  };
  const std::vector<std::string> kinds = Kinds();
  for (const auto& c : cases) {
    // The trace shows the expected message and not the text, which is over 10 MB in two of the
    // cases.
    SCOPED_TRACE(c.message);
    try {
      LoadWorldText(c.text, "bad.xml", kinds);
      ADD_FAILURE() << "no error";
    } catch (const WorldError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message.substr(0, 300);
      // Bounds the whole message, including any part after the compared prefix, so a huge value or
      // element name cannot be copied into it in full.
      EXPECT_LT(message.size(), 600u);
    }
  }
}

TEST(WorldFile, InternalEntitiesAreExpandedAndExternalOnesRefused) {
  const std::string text = "<!DOCTYPE world [<!ENTITY w '800'>]>\n"
                           "<world><arena width=\"&w;\" depth=\"600\"/>"
                           "<animat x=\"100\" y=\"100\"/></world>";
  // No kinds are needed, as the text has no <item>.
  EXPECT_EQ(LoadWorldText(text, "w.xml", {}).width, 800);
  TempDir dir;
  // The file exists and holds a harmless number, so the refusal cannot be put down to a missing
  // file.
  const std::string secret = dir.Write("secret.txt", "800");
  const std::string external = "<!DOCTYPE world [<!ENTITY w SYSTEM 'file://" + secret +
                               "'>]>\n<world>&w;<arena width=\"8\" depth=\"6\"/>"
                               "<animat x=\"1\" y=\"1\"/></world>";
  try {
    LoadWorldText(external, "w.xml", {});
    ADD_FAILURE() << "the external entity was accepted";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("w.xml:2: Parsing error: ", 0), 0u) << e.what();
  }
}

TEST(WorldFile, AFileLargerThanTheCapIsRefusedUnread) {
  TempDir dir;
  const std::string path = (dir.path() / "big.xml").string();
  // resize_file needs an existing file, so an empty one is written first. One byte above the cap
  // is the smallest size that must be refused.
  std::filesystem::resize_file(dir.Write("big.xml", ""), kLargestWorldFile + 1); // sparse
  try {
    LoadWorldFile(path, "big.xml", {});
    ADD_FAILURE() << "no error";
  } catch (const WorldError& e) {
    // The name is followed by no line number, since the error concerns the file as a whole. STREQ
    // compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(),
                 "big.xml: the world file is too large (a world file holds at most 32 MiB)");
  }
}

TEST(WorldFile, AMissingFileIsNamed) {
  TempDir dir;
  try {
    // The directory exists and only the file is missing.
    LoadWorldFile((dir.path() / "none.xml").string(), "none.xml", {});
    ADD_FAILURE() << "no error";
  } catch (const WorldError& e) {
    // Only the start is fixed: the name, then a colon and a space, with no line number between
    // them. The reason that follows is left open.
    EXPECT_EQ(std::string(e.what()).rfind("none.xml: ", 0), 0u) << e.what();
  }
}

} // namespace
