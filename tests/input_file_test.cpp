// The framework's file reader, and the data loader and the taxonomy that use it, against
// files that are not what they seem: FIFOs, devices, directories, huge sparse files,
// files nobody may read and files that change while they are read.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <zelk/data.h>
#include <zelk/exception.h>
#include <zelk/taxonomy.h>

#include "framework/extensions/input_file.h"
#include "support/cerr_capture.h"
#include "support/hostile_files.h"
#include "support/system_messages.h"
#include "support/temp_dir.h"

namespace {

using zelk::files::FileStatus;
using zelk::files::InputFile;

// The message of the exception that loading `path` as a data tree throws.
std::string DataError(const std::string& path) {
  try {
    DataNode node(path);
  } catch (const zelk::Exception& e) {
    return e.file + ": " + e.message;
  }
  return "loaded";
}

// What loading `path` as the taxonomy says on standard error, and whether it loaded.
std::string TaxonomyOutcome(const std::string& path) {
  EntityTaxonomy taxonomy;
  CerrCapture err;
  const bool loaded = taxonomy.Load(path);
  return (loaded ? "loaded|" : "refused|") + err.Text() + "|" +
         std::to_string(taxonomy.entries.size());
}

TEST(InputFile, RefusesWhatIsNotARegularFileWithoutReadingOrWaiting) {
  const hostile::HangGuard guard;
  TempDir dir;
  const struct {
    const char* what;
    std::string path;
    FileStatus status;
  } cases[] = {
      {"missing", (dir.path() / "missing.xml").string(), FileStatus::kCannotOpen},
      {"directory", dir.path().string(), FileStatus::kDirectory},
      {"character device", hostile::kNullDevice, FileStatus::kDevice},
      {"empty name", "", FileStatus::kCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InputFile file;
    EXPECT_EQ(file.Open(c.path).status, c.status);
    EXPECT_FALSE(file.IsOpen());
  }
  const hostile::Fifo fifo(dir);
  ASSERT_TRUE(fifo.Made());
  InputFile file;
  EXPECT_EQ(file.Open(fifo.path()).status, FileStatus::kFifo); // no writer, and no wait for one

  const zelk::files::FileResult missing = InputFile().Open((dir.path() / "missing").string());
  EXPECT_EQ(missing.Describe(), "cannot be opened: " + system_messages::NoSuchFile());
  const zelk::files::FileResult fifoResult{FileStatus::kFifo, 0};
  EXPECT_EQ(fifoResult.Describe(), "is a FIFO, not a regular file");
}

TEST(InputFile, SizeIsKnownBeforeReadingAndChangesWhileReadingAreSeen) {
  TempDir dir;
  const std::string name = dir.Write("f.xml", "0123456789");
  char bytes[16] = {};

  InputFile whole;
  ASSERT_TRUE(whole.Open(name).Ok());
  EXPECT_EQ(whole.Size(), 10u);
  EXPECT_TRUE(whole.Read(bytes, 10).Ok());
  EXPECT_TRUE(whole.CheckAtEnd().Ok());
  EXPECT_EQ(std::string(bytes, 10), "0123456789");

  // Cut short after the size was taken: the read ends early.
  InputFile shrunk;
  ASSERT_TRUE(shrunk.Open(name).Ok());
  std::filesystem::resize_file(name, 4);
  EXPECT_EQ(shrunk.Read(bytes, 10).status, FileStatus::kChanged);

  // Grown after the size was taken: more follows what was read.
  InputFile grown;
  ASSERT_TRUE(grown.Open(name).Ok());
  std::FILE* append = std::fopen(name.c_str(), "ab");
  ASSERT_NE(append, nullptr);
  std::fputs("more", append);
  std::fclose(append);
  EXPECT_TRUE(grown.Read(bytes, 4).Ok());
  EXPECT_EQ(grown.CheckAtEnd().status, FileStatus::kChanged);

  // Replaced by another file after it was opened: what was opened is what is read.
  InputFile replaced;
  ASSERT_TRUE(replaced.Open(name).Ok());
  const std::string other = dir.Write("other.xml", "replacement");
  std::error_code refused;
  std::filesystem::rename(other, name, refused);
#ifndef _WIN32
  ASSERT_FALSE(refused) << refused.message();
#endif
  // (Windows may refuse to replace a file while it is open; either way the reader keeps
  // reading what it opened.)
  ASSERT_TRUE(replaced.Read(bytes, 8).Ok());
  EXPECT_EQ(std::string(bytes, 8), "0123more");
  EXPECT_TRUE(replaced.CheckAtEnd().Ok());
}

TEST(InputFile, WholeFileReadKeepsItsLimitAndLeavesTheBufferAloneOnFailure) {
  TempDir dir;
  const std::string name = dir.Write("f.xml", "<a/>");
  boost::scoped_array<char> buffer;
  int32_t length = -1;
  EXPECT_EQ(zelk::files::ReadWholeFile(name, buffer, length, 3).status, FileStatus::kTooLarge);
  EXPECT_EQ(buffer.get(), nullptr);
  EXPECT_EQ(length, -1);
  ASSERT_TRUE(zelk::files::ReadWholeFile(name, buffer, length, 4).Ok());
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(buffer.get(), "<a/>");
}

// Every hostile file, as a data file and as the taxonomy: each refused at once, with a
// message that says what the file is.
TEST(HostileFiles, DataFilesAndTheTaxonomyRefuseThemAndSayWhy) {
  const hostile::HangGuard guard;
  TempDir dir;
  for (const hostile::HostileFile& f : hostile::MakeHostileFiles(dir, "<t><k name='x'/></t>")) {
    SCOPED_TRACE(f.what);
    std::string dataError, taxonomy;
    if (f.unreadable) {
      dataError = hostile::AsUnprivileged([&] { return DataError(f.path); });
      taxonomy = hostile::AsUnprivileged([&] { return TaxonomyOutcome(f.path); });
      ASSERT_NE(dataError.rfind("!", 0), 0u) << dataError;
      // The cases that the loaders' own texts name: no such file, and a silent refusal.
      EXPECT_EQ(dataError, "data: There is no such file " + f.path);
      EXPECT_EQ(taxonomy, "refused||1");
      continue;
    }
    dataError = DataError(f.path);
    taxonomy = TaxonomyOutcome(f.path);
    EXPECT_EQ(dataError.rfind("data: The file " + f.path + " " + f.words, 0), 0u) << dataError;
    EXPECT_EQ(taxonomy.rfind("refused|Warning: The entity taxonomy " + f.path + " " + f.words, 0),
              0u)
        << taxonomy;
    EXPECT_EQ(taxonomy.substr(taxonomy.size() - 4), ".\n|1") << taxonomy; // one line, entry 0
  }
}

} // namespace
