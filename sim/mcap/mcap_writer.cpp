/*
 * Serialises schemas, channels and messages into MCAP records and hands the bytes to the caller's
 * output function. Start writes the magic and header, AddSchema, AddChannel and Write gather
 * records in one in-memory chunk, and CloseChunk sends that chunk followed by its message indexes.
 * Finish flushes the last chunk, then writes the data end, summary and footer from what the
 * earlier calls kept. Start must come first and Finish last, since file offsets come from the
 * running byte count that Out keeps.
 */
#include "mcap/mcap_writer.h"

#include <algorithm>

namespace zelk { namespace mcap {

namespace {

// The format's fixed-width numbers, strings, byte strings and maps, little-endian.
template <class T> void Put(std::string& out, T value) {
  // Widening to 64 bits keeps each shift defined for the narrower types, and sending the low byte
  // first makes the result independent of the host's byte order: a uint16_t 0x0102 goes out as 02
  // 01.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out += static_cast<char>(static_cast<uint64_t>(value) >> (8 * i) & 0xFF);
}
void PutString(std::string& out, std::string_view text) {
  Put<uint32_t>(out, static_cast<uint32_t>(text.size()));
  out.append(text.data(), text.size());
}
// A map or an array: the byte length of its serialised entries, then the entries.
void PutPrefixed(std::string& out, const std::string& entries) { PutString(out, entries); }

std::string Record(Op op, std::string_view content) {
  std::string record;
  record.reserve(9 + content.size());
  record += static_cast<char>(op);
  Put<uint64_t>(record, content.size());
  record.append(content.data(), content.size());
  return record;
}

// The footer's content: the summary's start, its offsets' start and its CRC.
constexpr uint64_t kFooterContent = 8 + 8 + 4;

} // namespace

uint32_t Crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

Writer::Writer(Output output, std::string profile, std::string library, std::size_t chunkBytes)
    : output(std::move(output)),
      profile(std::move(profile)),
      library(std::move(library)),
      chunkBytes(chunkBytes) {}

// Count and checksum advance before the output answers; after a false answer ok stays false, so
// neither is used for a later write.
bool Writer::Out(std::string_view bytes) {
  if (!ok) return false;
  dataCrc.process_bytes(bytes.data(), bytes.size());
  written += bytes.size();
  ok = output(bytes);
  return ok;
}

bool Writer::Start() {
  std::string header;
  PutString(header, profile);
  PutString(header, library);
  return Out(kMagic) && Out(Record(Op::Header, header));
}

uint16_t Writer::AddSchema(const std::string& name, const std::string& encoding,
                           const std::string& data) {
  const auto id = static_cast<uint16_t>(schemas.size() + 1);
  std::string content;
  Put<uint16_t>(content, id);
  PutString(content, name);
  PutString(content, encoding);
  PutString(content, data);
  // The content is kept here for Summary to repeat after the data, and also goes into the chunk so
  // that a reader meets the schema before the messages that depend on it.
  schemas.push_back(content);
  AddToChunk(Op::Schema, content);
  return id;
}

uint16_t Writer::AddChannel(uint16_t schema, const std::string& topic, const std::string& encoding,
                            const Metadata& metadata) {
  const auto id = static_cast<uint16_t>(channels.size() + 1);
  std::string content, entries;
  Put<uint16_t>(content, id);
  Put<uint16_t>(content, schema);
  PutString(content, topic);
  PutString(content, encoding);
  for (const auto& [key, value] : metadata) {
    PutString(entries, key);
    PutString(entries, value);
  }
  PutPrefixed(content, entries);
  channels.push_back(content);
  channelCounts.push_back(0);
  sequences.push_back(0);
  AddToChunk(Op::Channel, content);
  return id;
}

void Writer::AddToChunk(Op op, const std::string& content) { chunk += Record(op, content); }

bool Writer::Write(uint16_t channel, uint64_t time, std::string_view data) {
  if (!ok) return false;
  const std::size_t at = channel - 1u;
  std::string content;
  content.reserve(22 + data.size());
  Put<uint16_t>(content, channel);
  // An id that AddChannel never gave makes at() throw std::out_of_range before the writer's state
  // has changed; id 0 wraps to a huge index and is caught too. Sequence numbers count from 0 for
  // each channel.
  Put<uint32_t>(content, sequences.at(at)++);
  Put<uint64_t>(content, time);
  Put<uint64_t>(content, time);
  content.append(data.data(), data.size());
  // The offset is the chunk's length before the append, so it points at the message record's
  // opcode byte, counted from the start of the chunk's records.
  chunkMessages[channel].push_back({time, chunk.size()});
  AddToChunk(Op::Message, content);
  // A chunk's first message sets both ends itself, because a leftover value would distort the
  // minimum. Times may come out of order: 50 then 20 gives a span of 20 to 50.
  chunkStart = chunkHasMessages ? std::min(chunkStart, time) : time;
  chunkEnd = chunkHasMessages ? std::max(chunkEnd, time) : time;
  firstTime = messages ? std::min(firstTime, time) : time;
  lastTime = messages ? std::max(lastTime, time) : time;
  chunkHasMessages = true;
  ++channelCounts[at];
  ++messages;
  return chunk.size() < chunkBytes || CloseChunk();
}

bool Writer::CloseChunk() {
  if (chunk.empty()) return ok;
  ChunkIndex index{};
  index.start = chunkHasMessages ? chunkStart : 0;
  index.end = chunkHasMessages ? chunkEnd : 0;
  // Has to be read before Out advances it, as the chunk index points at the chunk record's first
  // byte.
  index.offset = written;
  index.size = chunk.size();
  std::string content;
  Put<uint64_t>(content, index.start);
  Put<uint64_t>(content, index.end);
  Put<uint64_t>(content, chunk.size());
  Put<uint32_t>(content, Crc32(chunk));
  PutString(content, ""); // no compression
  Put<uint64_t>(content, chunk.size());
  content += chunk;
  const std::string record = Record(Op::Chunk, content);
  index.length = record.size();
  if (!Out(record)) return false;
  // The message indexes follow the chunk, one per channel, by channel id.
  const uint64_t indexesStart = written;
  for (const auto& [channel, entries] : chunkMessages) {
    std::string indexContent, tuples;
    Put<uint16_t>(indexContent, channel);
    for (const IndexEntry& e : entries) {
      Put<uint64_t>(tuples, e.time);
      Put<uint64_t>(tuples, e.offset);
    }
    PutPrefixed(indexContent, tuples);
    index.indexOffsets[channel] = written;
    if (!Out(Record(Op::MessageIndex, indexContent))) return false;
  }
  index.indexLength = written - indexesStart;
  chunks.push_back(std::move(index));
  chunk.clear();
  chunkMessages.clear();
  chunkHasMessages = false;
  return ok;
}

std::string Writer::Summary(uint64_t summaryStart, uint64_t& offsetsStart) const {
  std::string summary, offsets;
  // Each group of records of one opcode, and the summary offset that finds it.
  auto group = [&](Op op, const std::vector<std::string>& contents) {
    if (contents.empty()) return;
    // Nothing of the summary is written yet, so positions are worked out: with summaryStart 1000
    // and 50 bytes of schema records, the channel group starts at 1050.
    const uint64_t start = summaryStart + summary.size();
    for (const std::string& c : contents) summary += Record(op, c);
    std::string offset;
    Put<uint8_t>(offset, static_cast<uint8_t>(op));
    Put<uint64_t>(offset, start);
    Put<uint64_t>(offset, summaryStart + summary.size() - start);
    offsets += Record(Op::SummaryOffset, offset);
  };
  group(Op::Schema, schemas);
  group(Op::Channel, channels);

  std::string statistics, counts;
  Put<uint64_t>(statistics, messages);
  Put<uint16_t>(statistics, static_cast<uint16_t>(schemas.size()));
  Put<uint32_t>(statistics, static_cast<uint32_t>(channels.size()));
  Put<uint32_t>(statistics, 0); // attachments
  Put<uint32_t>(statistics, 0); // metadata
  Put<uint32_t>(statistics, static_cast<uint32_t>(chunks.size()));
  Put<uint64_t>(statistics, messages ? firstTime : 0);
  Put<uint64_t>(statistics, messages ? lastTime : 0);
  for (std::size_t i = 0; i < channelCounts.size(); ++i) {
    Put<uint16_t>(counts, static_cast<uint16_t>(i + 1));
    Put<uint64_t>(counts, channelCounts[i]);
  }
  PutPrefixed(statistics, counts);
  group(Op::Statistics, {statistics});

  std::vector<std::string> chunkIndexes;
  for (const ChunkIndex& c : chunks) {
    std::string content, map;
    Put<uint64_t>(content, c.start);
    Put<uint64_t>(content, c.end);
    Put<uint64_t>(content, c.offset);
    Put<uint64_t>(content, c.length);
    for (const auto& [channel, offset] : c.indexOffsets) {
      Put<uint16_t>(map, channel);
      Put<uint64_t>(map, offset);
    }
    PutPrefixed(content, map);
    Put<uint64_t>(content, c.indexLength);
    PutString(content, "");
    Put<uint64_t>(content, c.size);
    Put<uint64_t>(content, c.size);
    chunkIndexes.push_back(content);
  }
  group(Op::ChunkIndex, chunkIndexes);
  // Taken before the offsets are joined on, so it marks where the groups end and the offset
  // records begin.
  offsetsStart = summaryStart + summary.size();
  return summary + offsets;
}

bool Writer::Finish() {
  if (!CloseChunk()) return false;
  std::string dataEnd;
  // Read before the data end record passes through Out, so the checksum covers everything up to
  // that record but not the record itself.
  Put<uint32_t>(dataEnd, dataCrc.checksum());
  if (!Out(Record(Op::DataEnd, dataEnd))) return false;

  const uint64_t summaryStart = written;
  uint64_t offsetsStart = 0;
  std::string tail = Summary(summaryStart, offsetsStart);
  // The footer's CRC covers the summary and the footer up to the CRC itself.
  tail += static_cast<char>(Op::Footer);
  // The footer is put together by hand instead of with Record because its checksum must also cover
  // the opcode, this length and the two offsets, which all have to be in tail first.
  Put<uint64_t>(tail, kFooterContent);
  Put<uint64_t>(tail, summaryStart);
  Put<uint64_t>(tail, offsetsStart);
  Put<uint32_t>(tail, Crc32(tail));
  tail.append(kMagic.data(), kMagic.size());
  return Out(tail);
}

}} // namespace zelk::mcap
