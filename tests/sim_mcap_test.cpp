// The MCAP writer's records read back byte by byte: magic, header, chunks and their
// message indexes, data end, summary, summary offsets and footer, with every offset and
// CRC checked; and the --mcap option's checks before the first tick.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/crc.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcap/mcap_writer.h"
#include "sim_support.h"
#include "support/temp_dir.h"

using namespace zelk;
using ::testing::HasSubstr;

namespace {

// A little-endian cursor over a file's bytes.
struct Cursor {
  const std::string& bytes;
  std::size_t at;
  uint64_t Number(std::size_t width) {
    if (at + width > bytes.size()) throw std::out_of_range("past the end");
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += width;
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  std::string Bytes(std::size_t n) {
    if (at + n > bytes.size()) throw std::out_of_range("past the end");
    std::string s = bytes.substr(at, n);
    at += n;
    return s;
  }
  std::string String() { return Bytes(U32()); }
};

struct Record {
  std::size_t offset = 0; // of its opcode
  mcap::Op op{};
  std::string content;
  std::size_t Length() const { return 9 + content.size(); }
};

// The records from `at` to `end`.
std::vector<Record> Records(const std::string& bytes, std::size_t at, std::size_t end) {
  std::vector<Record> records;
  Cursor c{bytes, at};
  while (c.at < end) {
    Record r;
    r.offset = c.at;
    r.op = static_cast<mcap::Op>(c.Number(1));
    r.content = c.Bytes(c.U64());
    records.push_back(r);
  }
  EXPECT_EQ(c.at, end);
  return records;
}

uint32_t Crc(const std::string& bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

struct Written {
  std::string bytes;
  uint16_t channelA = 0, channelB = 0;
};

// Two channels, `messages` messages alternating between them, tick by tick.
Written WriteSample(std::size_t chunkBytes, int messages) {
  Written w;
  mcap::Writer writer([&](std::string_view b) { return w.bytes.append(b), true; }, "x-test",
                      "writer test", chunkBytes);
  EXPECT_TRUE(writer.Start());
  const uint16_t schema = writer.AddSchema("test.Point", "jsonschema", R"({"type":"object"})");
  w.channelA = writer.AddChannel(schema, "/a", "json", {{"kind", "first"}});
  w.channelB = writer.AddChannel(schema, "/b", "json");
  for (int i = 0; i < messages; ++i)
    EXPECT_TRUE(writer.Write(i % 2 ? w.channelB : w.channelA, 1000u * static_cast<uint64_t>(i),
                             R"({"i":)" + std::to_string(i) + "}"));
  EXPECT_TRUE(writer.Finish());
  return w;
}

// Checks every offset, length and CRC of a written file; the messages found through the
// chunk and message indexes, by channel: [time, data].
using Found = std::map<uint16_t, std::vector<std::pair<uint64_t, std::string>>>;
void CheckFile(const std::string& f, uint64_t expectMessages, Found& found) {
  EXPECT_EQ(f.substr(0, 8), std::string(mcap::kMagic));
  EXPECT_EQ(f.substr(f.size() - 8), std::string(mcap::kMagic));
  // The footer: the last record, of fixed length.
  const std::size_t footerAt = f.size() - 8 - 9 - 20;
  Cursor footer{f, footerAt};
  EXPECT_EQ(footer.Number(1), uint64_t(mcap::Op::Footer));
  EXPECT_EQ(footer.U64(), 20u);
  const uint64_t summaryStart = footer.U64(), offsetsStart = footer.U64();
  const uint32_t summaryCrc = footer.U32();
  EXPECT_EQ(summaryCrc, Crc(f.substr(summaryStart, footerAt + 1 + 8 + 16 - summaryStart)));

  // The data section: the header first, the data end last, with the CRC of all before it.
  std::vector<Record> data = Records(f, 8, summaryStart);
  EXPECT_EQ(data.front().op, mcap::Op::Header);
  Cursor header{data.front().content, 0};
  EXPECT_EQ(header.String(), "x-test");
  EXPECT_EQ(header.String(), "writer test");
  EXPECT_EQ(data.back().op, mcap::Op::DataEnd);
  EXPECT_EQ(Cursor({data.back().content, 0}).U32(), Crc(f.substr(0, data.back().offset)));

  // The summary: groups of one opcode each, every one found by its summary offset.
  std::vector<Record> summary = Records(f, summaryStart, offsetsStart);
  std::vector<Record> offsets = Records(f, offsetsStart, footerAt);
  std::map<mcap::Op, std::vector<Record>> groups;
  for (const Record& r : summary) groups[r.op].push_back(r);
  EXPECT_EQ(offsets.size(), groups.size());
  for (const Record& o : offsets) {
    EXPECT_EQ(o.op, mcap::Op::SummaryOffset);
    Cursor c{o.content, 0};
    const auto op = static_cast<mcap::Op>(c.Number(1));
    const uint64_t start = c.U64(), length = c.U64();
    ASSERT_TRUE(groups.count(op)) << int(op);
    EXPECT_EQ(start, groups[op].front().offset);
    EXPECT_EQ(start + length, groups[op].back().offset + groups[op].back().Length());
  }
  EXPECT_EQ(groups[mcap::Op::Statistics].size(), 1u);
  Cursor stats{groups[mcap::Op::Statistics].front().content, 0};
  EXPECT_EQ(stats.U64(), expectMessages);
  EXPECT_EQ(stats.U16(), 1u);                                  // schemas
  EXPECT_EQ(stats.U32(), 2u);                                  // channels
  stats.U32();                                                 // attachments
  stats.U32();                                                 // metadata
  EXPECT_EQ(stats.U32(), groups[mcap::Op::ChunkIndex].size()); // chunks

  // Each chunk index finds its chunk, whose CRC holds, and its message indexes, whose
  // entries find messages of their channel at their time.
  for (const Record& ci : groups[mcap::Op::ChunkIndex]) {
    Cursor c{ci.content, 0};
    const uint64_t start = c.U64(), end = c.U64(), at = c.U64(), length = c.U64();
    std::vector<Record> chunkRecord = Records(f, at, at + length);
    ASSERT_EQ(chunkRecord.size(), 1u);
    ASSERT_EQ(chunkRecord[0].op, mcap::Op::Chunk);
    Cursor chunk{chunkRecord[0].content, 0};
    EXPECT_EQ(chunk.U64(), start);
    EXPECT_EQ(chunk.U64(), end);
    const uint64_t size = chunk.U64();
    const uint32_t crc = chunk.U32();
    EXPECT_EQ(chunk.String(), ""); // not compressed
    const std::string records = chunk.Bytes(chunk.U64());
    EXPECT_EQ(records.size(), size);
    EXPECT_EQ(crc, Crc(records));
    const std::string map = c.String();
    const uint64_t indexLength = c.U64();
    EXPECT_EQ(c.String(), "");
    EXPECT_EQ(c.U64(), size);
    EXPECT_EQ(c.U64(), size);
    // The message indexes follow the chunk, each where the chunk index says.
    std::map<uint64_t, uint16_t> indexAt;
    for (Cursor m{map, 0}; m.at < map.size();) {
      const uint16_t channel = m.U16();
      indexAt[m.U64()] = channel;
    }
    for (const Record& index : Records(f, at + length, at + length + indexLength)) {
      EXPECT_EQ(index.op, mcap::Op::MessageIndex);
      ASSERT_TRUE(indexAt.count(index.offset));
      Cursor m{index.content, 0};
      const uint16_t channel = m.U16();
      EXPECT_EQ(channel, indexAt[index.offset]);
      const std::string entries = m.String();
      for (Cursor e{entries, 0}; e.at < entries.size();) {
        const uint64_t time = e.U64(), offset = e.U64();
        Cursor message{records, offset};
        EXPECT_EQ(message.Number(1), uint64_t(mcap::Op::Message));
        const uint64_t contentLength = message.U64();
        EXPECT_EQ(message.U16(), channel);
        EXPECT_EQ(message.U32(), found[channel].size()); // the channel's sequence
        EXPECT_EQ(message.U64(), time);                  // logged
        EXPECT_EQ(message.U64(), time);                  // published
        EXPECT_GE(time, start);
        EXPECT_LE(time, end);
        found[channel].push_back({time, message.Bytes(contentLength - 22)});
      }
    }
  }
}

// One chunk for everything, a chunk for every message or two, and no message at all:
// each file holds what was written, found again through its indexes.
TEST(McapWriter, EveryOffsetAndCrcLeadsToWhatWasWritten) {
  const struct {
    std::size_t chunkBytes;
    int messages;
  } cases[] = {{std::size_t(1) << 20, 9}, {1, 9}, {200, 40}, {std::size_t(1) << 20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("chunk of " + std::to_string(c.chunkBytes) + " bytes, " +
                 std::to_string(c.messages) + " messages");
    const Written w = WriteSample(c.chunkBytes, c.messages);
    Found found;
    CheckFile(w.bytes, static_cast<uint64_t>(c.messages), found);
    std::size_t total = 0;
    for (auto& [channel, messages] : found) {
      total += messages.size();
      for (std::size_t k = 0; k < messages.size(); ++k) {
        // Message i went to channel A when even, B when odd, at 1000 i.
        const int i = static_cast<int>(2 * k) + (channel == w.channelB ? 1 : 0);
        EXPECT_EQ(messages[k].first, 1000u * static_cast<uint64_t>(i));
        EXPECT_EQ(messages[k].second, R"({"i":)" + std::to_string(i) + "}");
      }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(c.messages));
    // A chunk closes once it reaches its size: with one byte, each message has its own.
    std::size_t chunks = 0;
    for (const Record& r : Records(w.bytes, 8, w.bytes.size() - 8))
      chunks += r.op == mcap::Op::Chunk;
    if (c.chunkBytes == 1) {
      EXPECT_EQ(chunks, static_cast<std::size_t>(c.messages));
    } else if (c.messages > 0) {
      EXPECT_GE(chunks, 1u);
    }
  }
}

// An output that fails stops the writing: the call that met it and every later one say
// so, and nothing more is offered to the output.
TEST(McapWriter, AFailedWriteEndsTheFile) {
  int calls = 0, failAt = 3;
  mcap::Writer writer([&](std::string_view) { return ++calls < failAt; }, "", "", 1);
  EXPECT_TRUE(writer.Start()); // the magic and the header: two writes
  const uint16_t schema = writer.AddSchema("s", "jsonschema", "{}");
  const uint16_t channel = writer.AddChannel(schema, "/t", "json");
  EXPECT_FALSE(writer.Write(channel, 0, "{}")); // the first chunk fails
  const int offered = calls;
  EXPECT_FALSE(writer.Write(channel, 1, "{}"));
  EXPECT_FALSE(writer.Finish());
  EXPECT_EQ(calls, offered);
}

// --mcap is checked before the first tick as --replay is: its folder is made, and a
// recording that would replace an input or the replay, or that is a directory, is
// refused with one line and status 1.
TEST(McapOption, IsCheckedBeforeTheFirstTick) {
  TempDir dir;
  dir.Write("w.xml", simtest::ReadFile(ZELK_SIM_DATA "/worlds/default.xml"));
  std::filesystem::create_directory(dir.path() / "folder");
  const struct {
    std::string args;
    std::string says; // empty: the run goes on and writes the recording
  } cases[] = {
      {"--mcap made/deeper/run.mcap", ""},
      {"--world w.xml --mcap w.xml", "is the world file"},
      {"--replay same.html --mcap same.html", "is also another of the run's outputs"},
      {"--mcap folder", "it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const simtest::Outcome o =
        simtest::RunSim(dir.path().string(), "--ticks 3 --quiet --in-process " + c.args, 120);
    if (c.says.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "made/deeper/run.mcap"));
    } else {
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_THAT(o.err, HasSubstr(c.says));
      EXPECT_EQ(simtest::CountLines(o.err), 1) << o.err;
      EXPECT_EQ(o.out, "") << "the brain ran";
    }
  }
}

// With several seeds, each seed's recording is named as its replay is.
TEST(McapOption, EachSeedHasARecordingOfItsOwn) {
  TempDir dir;
  const simtest::Outcome o =
      simtest::RunSim(dir.path().string(), "--seeds 1-2 --ticks 3 --quiet --mcap out/s.mcap", 120);
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* name : {"out/s-1.mcap", "out/s-2.mcap"})
    EXPECT_EQ(simtest::ReadFile((dir.path() / name).string()).substr(0, 8),
              std::string(mcap::kMagic))
        << name;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/s.mcap"));
}

// The parent holds the recording whether the brain runs in a worker or in the program
// itself: both give the same bytes.
TEST(McapOption, TheSupervisedRunWritesWhatTheRunInProcessWrites) {
  TempDir dir;
  for (const char* how : {"--in-process --mcap here.mcap", "--mcap worker.mcap"}) {
    const simtest::Outcome o =
        simtest::RunSim(dir.path().string(), std::string("--ticks 40 --quiet --no-replay ") + how);
    ASSERT_EQ(o.status, 0) << how << ": " << o.err;
  }
  const std::string here = simtest::ReadFile((dir.path() / "here.mcap").string());
  EXPECT_GT(here.size(), 40u * 100);
  EXPECT_TRUE(here == simtest::ReadFile((dir.path() / "worker.mcap").string()));
}

} // namespace
