// The component model's base behaviour, the version test, exceptions and warnings.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/exception.h>

#include "support/case_names.h"

namespace {

// The cases read a version as major in the bits above 15 and minor in the low byte: 772 is 0x304,
// so major 0 and minor 4.
struct VersionCase {
  int32_t have;
  int32_t want;
  bool compatible;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of VersionCase; without it a failing parameter prints as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << "have " << c.have << " want " << c.want;
}

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

// Compatible means equal majors and an offered minor no lower than the wanted one. Thus 261
// (0x105) and 517 (0x205) satisfy each other, both being major 0, minor 5, while -1 against 0xFFFF
// agrees in the low bits and fails on major -1 against 0.
TEST_P(VersionTest, MatchesMajorAndAtLeastMinor) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(zelk::IsCompatible(c.have, c.want), c.compatible)
      << "have " << c.have << " want " << c.want;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    ::testing::Values(VersionCase{(1 << 16) | 3, (1 << 16) | 2, true},  // newer minor
                      VersionCase{(1 << 16) | 2, (1 << 16) | 3, false}, // older minor
                      VersionCase{(2 << 16) | 3, (1 << 16) | 1, false}, // other major
                      VersionCase{261, 517, true}, // differ only in bits 8 to 15
                      VersionCase{517, 261, true}, VersionCase{4, 4, true}, VersionCase{5, 4, true},
                      VersionCase{3, 4, false},
                      VersionCase{(1 << 16) | 4, 4, false}, // major 1 offered, major 0 wanted
                      VersionCase{772, 4, true},            // minor 4, 3 in bits 8 to 15
                      VersionCase{0x7FFFFFFF, 0x7FFFFFFF, true},
                      VersionCase{-1, -1, true}, // arithmetic shift: major -1 both
                      VersionCase{-1, 0x0000FFFF, false}),
    casenames::Named([](const VersionCase& c) {
      // The longest name takes 27 characters and its terminator. Printing as unsigned hex keeps a
      // minus sign out, which a test name may not contain: -1 becomes FFFFFFFF.
      char name[40];
      std::snprintf(name, sizeof name, "have_%08X_want_%08X", static_cast<uint32_t>(c.have),
                    static_cast<uint32_t>(c.want));
      return std::string(name);
    }));

// Records which base operations ran.
class Probe : public zelk::Component {
public:
  Probe() : Component("Probe") {}
  // Keeps the address alone, so a test can tell that the very node it passed arrived, not a copy.
  void Load(const DataNode& data) override { loaded.push_back(&data); }
  void Save(DataNode& data) override { saved.push_back(&data); }
  std::vector<const DataNode*> loaded;
  std::vector<const DataNode*> saved;
};

TEST(ComponentTest, BaseInitLoadsOnceAndKeepsParentNull) {
  Probe probe;
  DataNode data;
  // A Probe is no Architecture: this pointer serves only as a non-null value and must not be
  // dereferenced.
  auto* someParent = reinterpret_cast<zelk::Architecture*>(&probe);
  // The qualified call runs the base Init itself, without virtual dispatch; the Load inside it
  // still dispatches to Probe.
  probe.zelk::Component::Init(data, someParent);
  ASSERT_EQ(probe.loaded.size(), 1u);
  EXPECT_EQ(probe.loaded[0], &data);
  EXPECT_EQ(probe.GetParent(), nullptr);
}

TEST(ComponentTest, BaseDoneSavesOnce) {
  Probe probe;
  DataNode data;
  probe.zelk::Component::Done(data);
  ASSERT_EQ(probe.saved.size(), 1u);
  EXPECT_EQ(probe.saved[0], &data);
}

TEST(ComponentTest, BaseImportRefusesAndBroadcastWithoutParentIsQuiet) {
  Probe probe;
  zelk::Interface offered("motion", 4);
  EXPECT_FALSE(probe.Import("motion", &offered));
  // Capture starts after the import, so only Broadcast and Receive are held to silence.
  testing::internal::CaptureStderr();
  probe.Broadcast(nullptr);
  probe.Receive(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ComponentTest, BaseExportThrowsNamingComponentAndInterface) {
  Probe probe;
  try {
    probe.Export("Execute");
    // Reached only when nothing was thrown; FAIL() returns from the test, so the handler's checks
    // cannot be skipped unnoticed.
    FAIL() << "Export did not throw";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.message,
              "Abstract component Probe does not implement Export().  No interface found "
              "with name Execute.");
    EXPECT_EQ(e.file, "component");
    // The line is that of the throwing statement, so only its form is checked and edits there do
    // not break the test.
    EXPECT_FALSE(e.line.empty());
    EXPECT_EQ(e.line.find_first_not_of("0123456789"), std::string::npos) << e.line;
  }
}

TEST(InterfaceTest, CarriesNameVersionAndClient) {
  // Made with new because Release() destroys the object; it must not be touched after that call.
  auto* made = new zelk::Interface("Execute", 1);
  EXPECT_EQ(made->GetName(), "Execute");
  EXPECT_EQ(made->GetVersion(), 1);
  EXPECT_EQ(made->GetClient(), nullptr);
  int marker = 0;
  made->SetClient(&marker);
  EXPECT_EQ(made->GetClient(), &marker);
  made->Release(); // LeakSanitizer sees the storage freed
}

// Release() runs the most derived destructor.
struct Tracked : zelk::Interface {
  // The flag is held by reference because it is read after the object is gone, so it has to
  // outlive it.
  explicit Tracked(bool& gone) : Interface("t", 1), gone(gone) {}
  ~Tracked() override { gone = true; }
  bool& gone;
};

TEST(InterfaceTest, ReleaseDestroysTheWholeObject) {
  bool gone = false;
  (new Tracked(gone))->Release();
  EXPECT_TRUE(gone);
}

TEST(ExceptionTest, LineIsPlainDecimalText) {
  const struct {
    int line;
    const char* text;
  } cases[] = {{255, "255"}, {1, "1"}, {0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}};
  for (const auto& c : cases) {
    const zelk::Exception e("m", "f", c.line);
    EXPECT_EQ(e.line, c.text);
    EXPECT_EQ(e.message, "m");
    EXPECT_EQ(e.file, "f");
  }
}

// A handler for std::exception therefore does not catch it; callers need one for zelk::Exception.
// A copy must carry all three texts.
TEST(ExceptionTest, IsNotAStandardException) {
  EXPECT_FALSE((std::is_base_of<std::exception, zelk::Exception>::value));
  zelk::Exception original("message", "data", 3);
  const zelk::Exception copy(original);
  EXPECT_EQ(copy.message, "message");
  EXPECT_EQ(copy.file, "data");
  EXPECT_EQ(copy.line, "3");
}

// Only the plain form has the "Warning: " prefix; the located one starts with its file and line
// instead.
TEST(WarningTest, PlainAndLocatedForms) {
  testing::internal::CaptureStderr();
  zelk::Warning("x");
  zelk::Warning("y", "m", 12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: x\nm(12): y\n");
}

} // namespace
