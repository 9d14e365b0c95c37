// Reads an MCAP file back with an independent reader, twice: through its summary and
// indexes (footer, summary offsets, chunk indexes, message indexes, summary CRC) and from
// start to end (every record, the chunks' CRCs), and prints what it found as one JSON
// document for the test to compare with the run.
//   node read_mcap.js NODE_MODULES FILE
"use strict";
const fs = require("fs");
const path = require("path");

const [modules, file] = process.argv.slice(2);
const { McapIndexedReader, McapStreamReader } = require(path.resolve(modules, "@mcap/core"));

const bytes = fs.readFileSync(file);
const readable = {
  size: async () => BigInt(bytes.length),
  read: async (offset, size) => bytes.subarray(Number(offset), Number(offset + size)),
};
const decoder = new TextDecoder();

async function indexed() {
  const reader = await McapIndexedReader.Initialize({ readable });
  const topics = {};
  for await (const m of reader.readMessages()) {
    const topic = reader.channelsById.get(m.channelId).topic;
    (topics[topic] = topics[topic] || []).push({
      time: Number(m.logTime),
      sequence: m.sequence,
      data: JSON.parse(decoder.decode(m.data)),
    });
  }
  const s = reader.statistics;
  return {
    header: reader.header,
    schemas: [...reader.schemasById.values()].map((x) => ({
      id: x.id, name: x.name, encoding: x.encoding, data: JSON.parse(decoder.decode(x.data)),
    })),
    channels: [...reader.channelsById.values()].map((c) => ({
      id: c.id, topic: c.topic, schema: reader.schemasById.get(c.schemaId).name,
      encoding: c.messageEncoding,
    })),
    statistics: {
      messages: Number(s.messageCount), chunks: s.chunkCount, channels: s.channelCount,
      start: Number(s.messageStartTime), end: Number(s.messageEndTime),
      perChannel: Object.fromEntries([...s.channelMessageCounts].map(([k, v]) => [k, Number(v)])),
    },
    chunkIndexes: reader.chunkIndexes.length,
    topics,
  };
}

function streamed() {
  const reader = new McapStreamReader({ validateCrcs: true });
  reader.append(bytes);
  const records = {};
  for (let r; (r = reader.nextRecord()); ) records[r.type] = (records[r.type] || 0) + 1;
  return { done: reader.done(), records };
}

indexed()
  .then((result) => {
    result.streamed = streamed();
    process.stdout.write(JSON.stringify(result));
  })
  .catch((e) => {
    process.stderr.write(`cannot read ${file}: ${e.message}\n`);
    process.exit(1);
  });
