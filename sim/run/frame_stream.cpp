/*
 * Turns a run's messages into bytes and back. Each writer hands PutMessage a callable that runs
 * twice over the same values, with a Measure and then a Fill, and the result goes out behind a
 * five-byte header. On the way back, StreamReader gathers bytes until a message is whole, then
 * ReadPayload walks its payload through a Cursor that checks every read. The payloads carry no
 * field tags, so each reader must take the fields in the order and widths in which its writer puts
 * them; change the two together. A handover uses the same encodings behind a text mark instead of
 * a header.
 */
#include "run/frame_stream.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk { namespace sim {

namespace {

constexpr std::size_t kHeader = 1 + 4; // kind, payload length

// A message is made in two passes over its values with one encoding: the first measures
// it (Measure), the second writes it into room made for exactly its bytes (Fill), so
// that each value is one store and the message one allocation, or none in the ring.
class Measure {
public:
  // The width on the wire is that of the deduced type, which is why callers cast sizes, enums and
  // longs before they put them. Dropping a cast changes the format.
  template <class T> void Put(const T&) { size += sizeof(T); }
  void Bytes(const void*, std::size_t count) { size += count; }
  std::size_t size = 0;
};

// Each value is stored through a copy of `at`, which is then moved on: a store of bytes
// may be a store to anything, `at` itself included, so that a store through `at` would
// have it read again for the next value.
class Fill {
public:
  explicit Fill(char* at) : at(at) {}
  template <class T> void Put(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "sent by its bytes");
    char* const into = at;
    std::memcpy(into, &value, sizeof(T));
    at = into + sizeof(T);
  }
  void Bytes(const void* bytes, std::size_t count) {
    char* const into = at;
    // An empty vector's data() may be null, and memcpy must not be given null even for zero bytes.
    if (count != 0) std::memcpy(into, bytes, count);
    at = into + count;
  }

private:
  char* at;
};

// A text is its length in four bytes and then its characters, with no terminator: "abc" takes 7
// bytes and an empty text takes 4. That 4 is the least size of a text that the readers' counts
// rely on.
template <class Out> void PutText(Out& out, const std::string& text) {
  out.Put(static_cast<uint32_t>(text.size()));
  out.Bytes(text.data(), text.size());
}

// The elements of a vector whose elements are their bytes.
template <class Out, class T> void PutArray(Out& out, const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable<T>::value, "sent by its bytes");
  out.Put(static_cast<uint32_t>(values.size()));
  out.Bytes(values.data(), values.size() * sizeof(T));
}
static_assert(sizeof(DrawnLine) == 7 * 4, "a line is sent by its bytes, so it has no padding");

// The payload's size, after checking that a message can carry it.
std::size_t PayloadBytes(const Measure& measure, MessageKind kind) {
  // The check comes before the size is cast to the header's 32 bits, which 1 << 30 fits. A payload
  // of exactly kMostPayload passes, as it does in StreamReader::Next.
  if (measure.size > kMostPayload)
    throw StreamError(std::string(kind == MessageKind::Frame ? "a frame" : "a message") + " of " +
                      std::to_string(measure.size) + " bytes is larger than the " +
                      std::to_string(kMostPayload) + " a message can carry");
  return measure.size;
}

// The message's header and `encode`'s payload into `into`, which has room for them.
template <class Encode>
void FillMessage(char* into, MessageKind kind, std::size_t payload, const Encode& encode) {
  // Nothing here checks bounds: `encode` must put exactly `payload` bytes, so the values must not
  // change between measuring and filling.
  Fill fill(into);
  fill.Put(static_cast<uint8_t>(kind));
  fill.Put(static_cast<uint32_t>(payload));
  encode(fill);
}

// Appends one message of `kind` to `out`, its payload the values that `encode(out)`
// puts (called once with a Measure, then once with a Fill).  Nothing is appended when
// it is larger than a message can carry.
template <class Encode> void PutMessage(std::string& out, MessageKind kind, const Encode& encode) {
  Measure measure;
  encode(measure);
  const std::size_t payload = PayloadBytes(measure, kind);
  // The old end is kept as an offset, because resize may move the string's storage; the pointer is
  // taken only afterwards.
  const std::size_t at = out.size();
  out.resize(at + kHeader + payload);
  FillMessage(&out[at], kind, payload, encode);
}

// Reads one payload, every read checked against what is left of it.
class Cursor {
public:
  Cursor(const char* bytes, std::size_t size) : at(bytes), left(size) {}

  // The bytes are copied out rather than read in place, since a value in a payload may lie at any
  // alignment.
  template <class T> T Get() {
    T value;
    Take(&value, sizeof(T));
    return value;
  }
  std::string Text() {
    const auto size = Get<uint32_t>();
    // Checked before the string is made, so that a damaged length cannot ask for gigabytes.
    if (size > left) throw StreamError("a text runs past the end of its message");
    std::string text(at, size);
    at += size;
    left -= size;
    return text;
  }
  template <class T> void Array(std::vector<T>& values) {
    const auto count = Get<uint32_t>();
    // Dividing what is left avoids a product that could overflow. With 100 bytes left and elements
    // of 28, 100 / 28 = 3, so a count of 4 is refused before anything is allocated.
    if (count > left / sizeof(T)) throw StreamError("a list runs past the end of its message");
    values.resize(count);
    Take(values.data(), count * sizeof(T));
  }
  // A count of elements that take at least `each` bytes.
  uint32_t Count(std::size_t each) {
    // `each` is a lower bound, not the exact size: it limits the resize that follows to what the
    // payload could hold, and the later reads find any shortfall. With 20 bytes left and `each` 8,
    // at most 2 elements pass. An `each` above the true minimum would refuse good messages.
    const auto count = Get<uint32_t>();
    if (count > left / each) throw StreamError("a list runs past the end of its message");
    return count;
  }
  // Called after the last field, so a payload that a reader did not use up is an error instead of
  // being dropped unnoticed.
  void Finish() const {
    if (left != 0) throw StreamError("a message is longer than what it holds");
  }

private:
  void Take(void* into, std::size_t size) {
    if (size > left) throw StreamError("a message ends in the middle of a value");
    if (size != 0) std::memcpy(into, at, size);
    at += size;
    left -= size;
  }

  const char* at;
  std::size_t left;
};

// Accepts 0 up to and including `last`, so `last` has to move when a higher enumerator is added,
// or the new value is refused as unknown.
template <class Enum> Enum GetEnum(Cursor& in, uint8_t last, const char* what) {
  const auto value = in.Get<uint8_t>();
  if (value > last) throw StreamError(std::string("unknown ") + what + " " + std::to_string(value));
  return static_cast<Enum>(value);
}

// A data tree, node by node in document order, each as its values and then the count
// of its children; written and read without recursion, so any depth is safe.
template <class Out> void PutNodeHead(Out& out, const DataNode& node) {
  out.Put(static_cast<uint32_t>(node.values.size()));
  for (const std::string& v : node.values) PutText(out, v);
  out.Put(static_cast<uint32_t>(node.children.size()));
}

// Walks the tree with its own stack of nodes, each beside the index of its next child. For a root
// with children A and C, where A has a child B, the heads go out as root, A, B, C.
template <class Out> void PutNode(Out& out, const DataNode& root) {
  PutNodeHead(out, root);
  std::vector<std::pair<const DataNode*, std::size_t>> open{{&root, 0}};
  while (!open.empty()) {
    // Both names refer into the stack's last entry, which emplace_back may move. So the index is
    // advanced and the child bound before the push, and neither name is used after it.
    auto& [node, next] = open.back();
    if (next == node->children.size()) {
      open.pop_back();
      continue;
    }
    const DataNode& child = node->children[next++];
    PutNodeHead(out, child);
    open.emplace_back(&child, 0);
  }
}

// A node's values and the count of its children, each of which takes at least the
// eight bytes of its two counts.
void ReadNodeHead(Cursor& in, DataNode& node) {
  // A value is a text, so it takes at least the 4 bytes of its length.
  node.values.resize(in.Count(4));
  for (std::string& v : node.values) v = in.Text();
  node.children.resize(in.Count(8));
}

// Follows PutNode's walk. The stacked pointers stay good because a node's children are resized
// once, in ReadNodeHead, before a pointer to any of them is taken.
void ReadNode(Cursor& in, DataNode& root) {
  ReadNodeHead(in, root);
  std::vector<std::pair<DataNode*, std::size_t>> open{{&root, 0}};
  while (!open.empty()) {
    auto& [node, next] = open.back();
    if (next == node->children.size()) {
      open.pop_back();
      continue;
    }
    DataNode& child = node->children[next++];
    ReadNodeHead(in, child);
    open.emplace_back(&child, 0);
  }
}

template <class Out> void PutCommands(Out& out, const std::vector<Command>& commands) {
  out.Put(static_cast<uint32_t>(commands.size()));
  for (const Command& c : commands) {
    out.Put(c.what);
    out.Put(c.yaw);
    out.Put(c.pitch);
    out.Put(c.direction);
  }
}

void ReadCommands(Cursor& in, std::vector<Command>& commands) {
  // A command takes 1 + 5 * 4 = 21 bytes: the char, yaw, pitch and the three floats of the
  // direction.
  commands.resize(in.Count(1 + 5 * sizeof(float)));
  for (Command& c : commands) {
    c.what = in.Get<char>();
    c.yaw = in.Get<float>();
    c.pitch = in.Get<float>();
    c.direction = in.Get<Vector3>();
  }
}

void ReadAnnotations(Cursor& in, Annotations& a) {
  // The least a style can take is 12 bytes: its code and the lengths of two empty texts.
  a.styles.resize(in.Count(sizeof(int32_t) + 2 * sizeof(uint32_t)));
  for (DebugStyle& s : a.styles) {
    s.code = in.Get<int32_t>();
    s.name = in.Text();
    s.colour = in.Text();
  }
  a.names.resize(in.Count(sizeof(uint32_t)));
  for (std::string& name : a.names) name = in.Text();
  in.Array(a.values);
}

// Mirrors PutAnimat field by field; a change to either needs the same change in the other.
void ReadAnimat(Cursor& in, AnimatFrame& f) {
  f.pose.position.x = in.Get<double>();
  f.pose.position.y = in.Get<double>();
  f.pose.z = in.Get<double>();
  f.pose.heading = in.Get<double>();
  f.pose.linear = in.Get<float>();
  ReadCommands(in, f.commands);
  in.Array(f.lines);
  in.Array(f.points);
  in.Array(f.seen);
  f.trace = in.Text();
  ReadAnnotations(in, f.notes);
  f.collided = in.Get<uint8_t>() != 0;
  f.phase.phase = GetEnum<Phase>(in, static_cast<uint8_t>(Phase::FleeRunning), "phase");
  f.phase.countdown = in.Get<int32_t>();
  f.travelled = in.Get<double>();
  // A long has 32 bits on some platforms and 64 on others, so it travels as an int64_t.
  f.collisions = static_cast<long>(in.Get<int64_t>());
  f.brainMicroseconds = in.Get<double>();
}

// The bytes of an animat's frame without its lists, its trace and its annotations.
constexpr std::size_t kAnimatBytes = 4 * sizeof(double) + sizeof(float) + 8 * 4 + 1 + 1 + 4 +
                                     sizeof(double) + sizeof(int64_t) + sizeof(double);

void ReadFrame(Cursor& in, Frame& f) {
  f.tick = static_cast<long>(in.Get<int64_t>());
  f.players.resize(in.Count(4 * sizeof(double)));
  for (PlayerPose& p : f.players) {
    p.position.x = in.Get<double>();
    p.position.y = in.Get<double>();
    p.position.z = in.Get<double>();
    p.heading = in.Get<double>();
  }
  // kAnimatBytes comes to 98. Its 8 * 4 stands for the counts of commands, lines, points, seen,
  // trace, styles, names and values, which are there even when all of them are empty.
  f.animats.resize(in.Count(kAnimatBytes));
  for (AnimatFrame& a : f.animats) ReadAnimat(in, a);
  f.microseconds = in.Get<double>();
}

// Expects `m.kind` to be set and already checked, as Next does. Only that kind's members are
// assigned, so a Message that is used again keeps what earlier messages left in the others.
void ReadPayload(Cursor& in, Message& m) {
  switch (m.kind) {
    case MessageKind::Stage:
      m.stage = GetEnum<Stage>(in, kLastStage, "stage");
      m.tick = static_cast<long>(in.Get<int64_t>());
      break;
    case MessageKind::Start:
      // Three empty texts and the flag make 13 bytes, the least an animat takes here.
      m.start.animats.resize(in.Count(4 + 4 + 4 + 1));
      for (AnimatStart& a : m.start.animats) {
        a.name = in.Text();
        a.module = in.Text();
        a.label = in.Text();
        a.phased = in.Get<uint8_t>() != 0;
      }
      break;
    case MessageKind::Frame: ReadFrame(in, m.frame); break;
    case MessageKind::End:
      m.end.how = GetEnum<Ending>(in, static_cast<uint8_t>(Ending::Interrupted), "ending");
      m.end.tick = static_cast<long>(in.Get<int64_t>());
      m.end.operation = in.Text();
      m.end.cause = in.Text();
      m.end.message = in.Text();
      break;
    case MessageKind::Fatal: m.fatal = in.Text(); break;
    case MessageKind::Last: m.outputLost = in.Text(); break;
    case MessageKind::Swap: {
      m.swap.tick = static_cast<long>(in.Get<int64_t>());
      m.swap.watched = in.Text();
      m.swap.previous = in.Text();
      m.swap.next = in.Text();
      // At least the animat's four bytes and a node with no values and no children, which is two
      // zero counts.
      m.swap.saved.resize(in.Count(4 + 8));
      for (auto& [animat, node] : m.swap.saved) {
        animat = in.Get<uint32_t>();
        // resize keeps elements left from an earlier message, so the node is cleared before it is
        // read into.
        node = DataNode();
        ReadNode(in, node);
      }
      break;
    }
    case MessageKind::Kept:
      m.tick = static_cast<long>(in.Get<int64_t>());
      m.line = in.Text();
      break;
  }
  in.Finish();
}

} // namespace

namespace {

// Shared by PutStage and WriteStageMessage so that both make the same bytes. The payload is always
// 1 + 8 = 9 bytes, which is kStageMessageBytes (14) less the header (5); a new field here must be
// added to that constant too.
struct StagePayload {
  Stage stage;
  long tick;
  template <class Out> void operator()(Out& out) const {
    out.Put(static_cast<uint8_t>(stage));
    out.Put(static_cast<int64_t>(tick));
  }
};

} // namespace

void PutStage(std::string& out, Stage stage, long tick) {
  PutMessage(out, MessageKind::Stage, StagePayload{stage, tick});
}

// The size is known beforehand, so there is no measuring pass and no allocation; `into` must have
// room for kStageMessageBytes.
void WriteStageMessage(Stage stage, long tick, char* into) {
  FillMessage(into, MessageKind::Stage, kStageMessageBytes - kHeader, StagePayload{stage, tick});
}

void PutStart(std::string& out, const RunStart& start) {
  // The parameter is `auto&` because the same lambda is called with a Measure and then with a
  // Fill.
  PutMessage(out, MessageKind::Start, [&](auto& o) {
    o.Put(static_cast<uint32_t>(start.animats.size()));
    for (const AnimatStart& a : start.animats) {
      PutText(o, a.name);
      PutText(o, a.module);
      PutText(o, a.label);
      o.Put(static_cast<uint8_t>(a.phased));
    }
  });
}

namespace {

template <class Out> void PutAnnotations(Out& out, const Annotations& a) {
  out.Put(static_cast<uint32_t>(a.styles.size()));
  for (const DebugStyle& s : a.styles) {
    out.Put(static_cast<int32_t>(s.code));
    PutText(out, s.name);
    PutText(out, s.colour);
  }
  out.Put(static_cast<uint32_t>(a.names.size()));
  for (const std::string& name : a.names) PutText(out, name);
  PutArray(out, a.values);
}

// The float and the doubles go out at their members' own types, while ReadAnimat names the types
// it reads, so changing a member's type means changing the reader too.
template <class Out> void PutAnimat(Out& out, const AnimatFrame& f) {
  for (double v : {f.pose.position.x, f.pose.position.y, f.pose.z, f.pose.heading}) out.Put(v);
  out.Put(f.pose.linear);
  PutCommands(out, f.commands);
  PutArray(out, f.lines);
  PutArray(out, f.points);
  PutArray(out, f.seen);
  PutText(out, f.trace);
  PutAnnotations(out, f.notes);
  out.Put(static_cast<uint8_t>(f.collided));
  out.Put(static_cast<uint8_t>(f.phase.phase));
  out.Put(static_cast<int32_t>(f.phase.countdown));
  out.Put(f.travelled);
  out.Put(static_cast<int64_t>(f.collisions));
  out.Put(f.brainMicroseconds);
}

// A frame's payload.
struct FramePayload {
  // Only a reference, so the payload must not outlive the frame; here it is used within a single
  // call.
  const Frame& f;
  template <class Out> void operator()(Out& out) const {
    out.Put(static_cast<int64_t>(f.tick));
    out.Put(static_cast<uint32_t>(f.players.size()));
    for (const PlayerPose& p : f.players)
      for (double v : {p.position.x, p.position.y, p.position.z, p.heading}) out.Put(v);
    out.Put(static_cast<uint32_t>(f.animats.size()));
    for (const AnimatFrame& a : f.animats) PutAnimat(out, a);
    out.Put(f.microseconds);
  }
};

} // namespace

void PutFrame(std::string& out, const Frame& f) {
  PutMessage(out, MessageKind::Frame, FramePayload{f});
}

std::size_t FrameMessageBytes(const Frame& f) {
  Measure measure;
  FramePayload{f}(measure);
  return kHeader + PayloadBytes(measure, MessageKind::Frame);
}

// `size` must come from FrameMessageBytes for the same, unchanged frame: the header's length is
// taken from it and is not measured again.
void WriteFrameMessage(const Frame& f, std::size_t size, char* into) {
  FillMessage(into, MessageKind::Frame, size - kHeader, FramePayload{f});
}

void PutEnd(std::string& out, const RunEnd& end) {
  PutMessage(out, MessageKind::End, [&](auto& o) {
    o.Put(static_cast<uint8_t>(end.how));
    o.Put(static_cast<int64_t>(end.tick));
    PutText(o, end.operation);
    PutText(o, end.cause);
    PutText(o, end.message);
  });
}

void PutLast(std::string& out, const std::string& outputLost) {
  PutMessage(out, MessageKind::Last, [&](auto& o) { PutText(o, outputLost); });
}

void PutSwap(std::string& out, const SwapNote& swap) {
  PutMessage(out, MessageKind::Swap, [&](auto& o) {
    o.Put(static_cast<int64_t>(swap.tick));
    PutText(o, swap.watched);
    PutText(o, swap.previous);
    PutText(o, swap.next);
    o.Put(static_cast<uint32_t>(swap.saved.size()));
    for (const auto& [animat, node] : swap.saved) {
      // Goes out at its declared type, which ReadPayload takes back as a uint32_t.
      o.Put(animat);
      PutNode(o, node);
    }
  });
}

void PutKept(std::string& out, long tick, const std::string& line) {
  PutMessage(out, MessageKind::Kept, [&](auto& o) {
    o.Put(static_cast<int64_t>(tick));
    PutText(o, line);
  });
}

namespace {
// GetHandover refuses bytes that do not begin with exactly this text, the newline included.
const char kHandoverMark[] = "zelk-handover 2\n";
} // namespace

std::string PutHandover(const Handover& h) {
  // Made once, before the two passes, so that both see the same bytes and the log is not encoded
  // twice.
  const std::string commands = h.commands.ToBytes();
  const auto encode = [&](auto& o) {
    PutText(o, h.folder);
    o.Put(static_cast<uint32_t>(h.brains.size()));
    for (const HandedBrain& b : h.brains) {
      PutText(o, b.watched);
      PutText(o, b.copy);
    }
    o.Put(static_cast<int64_t>(h.tick));
    o.Put(static_cast<uint32_t>(h.saved.size()));
    for (const DataNode& node : h.saved) PutNode(o, node);
    PutText(o, commands);
  };
  Measure measure;
  encode(measure);
  std::string out(kHandoverMark);
  const std::size_t mark = out.size();
  out.resize(mark + measure.size);
  Fill fill(&out[mark]);
  encode(fill);
  return out;
}

Handover GetHandover(const std::string& bytes) {
  // sizeof counts the literal's closing zero, which is not written.
  const std::size_t mark = sizeof kHandoverMark - 1;
  // Input shorter than the mark compares unequal and is refused here, so the subtraction on the
  // next line cannot wrap.
  if (bytes.compare(0, mark, kHandoverMark) != 0) throw StreamError("no handover");
  Cursor in(bytes.data() + mark, bytes.size() - mark);
  Handover h;
  h.folder = in.Text();
  h.brains.resize(in.Count(8));
  for (HandedBrain& b : h.brains) {
    b.watched = in.Text();
    b.copy = in.Text();
  }
  h.tick = static_cast<long>(in.Get<int64_t>());
  h.saved.resize(in.Count(8));
  for (DataNode& node : h.saved) ReadNode(in, node);
  // A log that cannot be read becomes a StreamError, the one type callers are told to expect.
  // StreamError is a runtime_error too, so one from Text() is caught as well and thrown again with
  // the same words.
  try {
    h.commands = CommandLog::FromBytes(in.Text());
  } catch (const std::runtime_error& e) {
    throw StreamError(e.what());
  }
  // The log must cover exactly the ticks already run: a handover at tick 120 needs a log of 120.
  if (h.commands.Ticks() != h.tick)
    throw StreamError("a handover whose commands are not those of the ticks before it");
  in.Finish();
  return h;
}

std::string FatalMessage(const std::string& cause) {
  std::string out;
  PutMessage(out, MessageKind::Fatal, [&](auto& o) { PutText(o, cause); });
  return out;
}

void StreamReader::Feed(const char* bytes, std::size_t size) {
  // What was read already goes once it is most of the buffer.
  if (at > 0 && at >= buffer.size() / 2) {
    // Waiting until half is read keeps the copying in proportion to the bytes fed: with 1000 bytes
    // held and 500 read, the other 500 move to the front, but with 400 read nothing moves.
    buffer.erase(0, at);
    at = 0;
  }
  buffer.append(bytes, size);
  taken += size;
}

void StreamReader::Feed(std::string& bytes) {
  if (at == buffer.size()) {
    // Counted before the swap, after which `bytes` holds the old buffer instead.
    taken += bytes.size();
    buffer.swap(bytes);
    at = 0;
  } else {
    Feed(bytes.data(), bytes.size());
  }
  bytes.clear();
}

// On false nothing has been taken, and the next call looks at the same header again. Of a 14-byte
// stage message with 10 bytes come, the header is checked and the call returns false; once all 14
// are there, `at` moves on by 14.
bool StreamReader::Next(Message& message) {
  if (buffer.size() - at < kHeader) return false;
  const auto kind = static_cast<uint8_t>(buffer[at]);
  uint32_t length = 0;
  std::memcpy(&length, &buffer[at + 1], sizeof length);
  // Kind and length are judged before the payload is waited for, so a damaged header throws at
  // once instead of leaving the reader waiting for bytes that may never come.
  if (kind < static_cast<uint8_t>(MessageKind::Stage) ||
      kind > static_cast<uint8_t>(MessageKind::Kept))
    throw StreamError("unknown message kind " + std::to_string(kind));
  if (length > kMostPayload)
    throw StreamError("a message of " + std::to_string(length) + " bytes is larger than any");
  if (buffer.size() - at - kHeader < length) return false;
  message.kind = static_cast<MessageKind>(kind);
  Cursor in(&buffer[at + kHeader], length);
  // Moved on before decoding, so a payload that throws is already behind the reader. The Cursor's
  // view stays good, since the buffer itself changes only in Feed.
  at += kHeader + length;
  ReadPayload(in, message);
  return true;
}

}} // namespace zelk::sim
