// A writer of MCAP files, the container for timestamped messages on named channels that
// robotics viewers open: magic, header, the data section in chunks (uncompressed, each
// followed by its message indexes), data end, a summary (schemas, channels, statistics,
// chunk indexes) with its offsets, footer, magic; little-endian, with the CRC-32 of each
// chunk, of the data section and of the summary.  It knows nothing of what the messages
// say.  The bytes go out as they are made, a chunk at a time, so what it holds is
// bounded by the chunk size and one small index entry a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/crc.hpp>

namespace zelk { namespace mcap {

// The records' opcodes.
enum class Op : uint8_t {
  Header = 0x01,
  Footer = 0x02,
  Schema = 0x03,
  Channel = 0x04,
  Message = 0x05,
  Chunk = 0x06,
  MessageIndex = 0x07,
  ChunkIndex = 0x08,
  Statistics = 0x0B,
  SummaryOffset = 0x0E,
  DataEnd = 0x0F,
};

// The eight bytes that open and close every file.
constexpr std::string_view kMagic{"\x89MCAP0\r\n", 8};

// The CRC-32 that the format uses (that of zlib and PNG).
uint32_t Crc32(std::string_view bytes);

class Writer {
public:
  // Takes the next bytes of the file; false when they could not be written, which ends
  // the writing (every later call returns false).
  using Output = std::function<bool(std::string_view)>;
  using Metadata = std::vector<std::pair<std::string, std::string>>;

  // A chunk is closed once its records reach `chunkBytes`.
  Writer(Output output, std::string profile, std::string library,
         std::size_t chunkBytes = std::size_t(1) << 20);

  // The magic and the header.
  bool Start();
  // A schema, and a channel that carries messages of a schema; their ids, from 1.
  uint16_t AddSchema(const std::string& name, const std::string& encoding, const std::string& data);
  uint16_t AddChannel(uint16_t schema, const std::string& topic, const std::string& encoding,
                      const Metadata& metadata = {});
  // One message, logged and published at `time` (nanoseconds from the recording's start).
  bool Write(uint16_t channel, uint64_t time, std::string_view data);
  // The last chunk, the data end, the summary and the footer.
  bool Finish();

  uint64_t MessageCount() const { return messages; }

private:
  struct IndexEntry {
    uint64_t time, offset;
  };
  struct ChunkIndex {
    uint64_t start, end, offset, length;
    std::map<uint16_t, uint64_t> indexOffsets;
    uint64_t indexLength, size;
  };

  // Appends a record to the open chunk, noting the time span of its messages.
  void AddToChunk(Op op, const std::string& content);
  bool CloseChunk();
  bool Out(std::string_view bytes); // the data section: counted and summed
  std::string Summary(uint64_t summaryStart, uint64_t& offsetsStart) const;

  Output output;
  std::string profile, library;
  std::size_t chunkBytes;
  bool ok = true;
  uint64_t written = 0;       // the file's bytes so far
  boost::crc_32_type dataCrc; // of everything written before the data end, as it grows
  std::vector<std::string> schemas, channels; // their records' contents, for the summary
  std::vector<uint64_t> channelCounts;
  uint64_t messages = 0, firstTime = 0, lastTime = 0;
  std::vector<uint32_t> sequences;
  // The open chunk: its records, its messages' span, and where each message lies in it.
  std::string chunk;
  uint64_t chunkStart = 0, chunkEnd = 0;
  bool chunkHasMessages = false;
  std::map<uint16_t, std::vector<IndexEntry>> chunkMessages;
  std::vector<ChunkIndex> chunks;
};

}} // namespace zelk::mcap
