// zelk-sim against hostile input files: each is refused at once with a message that
// says what is wrong and a non-zero status; none makes the program hang.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sim_support.h"
#include "support/temp_dir.h"

namespace {

// Long enough for any sound run of these cases, short enough to catch a hang soon.
constexpr int kBound = 60;

TEST(SimFiles, AFifoAsTheTaxonomyInTheWorkingDirectoryDoesNotHangHelp) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "zelk");
  const std::string fifo = (dir.path() / "zelk/Entity.xml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const simtest::Outcome o = simtest::RunSim(dir.path().string(), "--help", kBound);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("--world"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "Warning: The entity taxonomy zelk/Entity.xml is a FIFO, not a regular file.\n");
}

} // namespace
