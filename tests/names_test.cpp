// The value types and the knowledge tree answer to two names, the global one and the
// framework's: code written with either mixes with code written with the other.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/taxonomy.h>
#include <zelk/vector.h>

namespace {

static_assert(std::is_same_v<zelk::DataNode, ::DataNode>);
static_assert(std::is_same_v<zelk::Vector3, ::Vector3>);
static_assert(std::is_same_v<zelk::Angles, ::Angles>);
static_assert(std::is_same_v<zelk::PolarPosition, ::PolarPosition>);
static_assert(std::is_same_v<zelk::Entity, ::Entity>);
static_assert(std::is_same_v<zelk::EntityTaxonomy, ::EntityTaxonomy>);

// Written against the framework's names, called with the global ones.
std::string Key(const zelk::DataNode& node) { return node.Lookup("key"); }
float Ahead(const zelk::PolarPosition& seen) { return seen.ToVector().x; }
bool IsPlayer(const zelk::Entity* entity) { return entity->IsA("player"); }

TEST(Names, EitherSpellingReachesTheSameClasses) {
  ::DataNode root;
  root.children.push_back(zelk::DataNode("key", "value"));
  EXPECT_EQ(Key(root), "value");

  const ::Vector3 step = zelk::Vector3(3, 4, 0) * 2;
  EXPECT_FLOAT_EQ(step.Length(), 10);
  EXPECT_FLOAT_EQ(Ahead(::PolarPosition(0, 0, 7)), 7);
  EXPECT_FLOAT_EQ(zelk::Angles(0, 90, 0).ToDirection().y, -1);

  const ::Entity player("player");
  const zelk::Entity item("item");
  EXPECT_TRUE(IsPlayer(&player));
  EXPECT_FALSE(IsPlayer(&item));
}

} // namespace
