#include "run/frame_stream.h"

#include <cstring>
#include <type_traits>

namespace zelk { namespace sim {

namespace {

constexpr std::size_t kHeader = 1 + 4; // kind, payload length

template <class T> void Put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "sent by its bytes");
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

void PutText(std::string& out, const std::string& text) {
  Put(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// The elements of a vector whose elements are their bytes.
template <class T> void PutArray(std::string& out, const std::vector<T>& values) {
  static_assert(std::is_trivially_copyable<T>::value, "sent by its bytes");
  Put(out, static_cast<uint32_t>(values.size()));
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}
static_assert(sizeof(DrawnLine) == 7 * 4, "a line is sent by its bytes, so it has no padding");

// Opens a message of `kind` in `out`; Close fills in its length.
std::size_t Open(std::string& out, MessageKind kind) {
  Put(out, static_cast<uint8_t>(kind));
  Put(out, uint32_t(0));
  return out.size();
}

void Close(std::string& out, std::size_t payload) {
  const std::size_t size = out.size() - payload;
  if (size > kMostPayload) {
    out.resize(payload - kHeader);
    throw StreamError("a frame of " + std::to_string(size) + " bytes is larger than the " +
                      std::to_string(kMostPayload) + " a message can carry");
  }
  const auto length = static_cast<uint32_t>(size);
  std::memcpy(&out[payload - 4], &length, sizeof length);
}

// Reads one payload, every read checked against what is left of it.
class Cursor {
public:
  Cursor(const char* bytes, std::size_t size) : at(bytes), left(size) {}

  template <class T> T Get() {
    T value;
    Take(&value, sizeof(T));
    return value;
  }
  std::string Text() {
    const auto size = Get<uint32_t>();
    if (size > left) throw StreamError("a text runs past the end of its message");
    std::string text(at, size);
    at += size;
    left -= size;
    return text;
  }
  template <class T> void Array(std::vector<T>& values) {
    const auto count = Get<uint32_t>();
    if (count > left / sizeof(T)) throw StreamError("a list runs past the end of its message");
    values.resize(count);
    Take(values.data(), count * sizeof(T));
  }
  // A count of elements that take at least `each` bytes.
  uint32_t Count(std::size_t each) {
    const auto count = Get<uint32_t>();
    if (count > left / each) throw StreamError("a list runs past the end of its message");
    return count;
  }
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

template <class Enum> Enum GetEnum(Cursor& in, uint8_t last, const char* what) {
  const auto value = in.Get<uint8_t>();
  if (value > last) throw StreamError(std::string("unknown ") + what + " " + std::to_string(value));
  return static_cast<Enum>(value);
}

void ReadAnimat(Cursor& in, AnimatFrame& f) {
  f.pose.position.x = in.Get<double>();
  f.pose.position.y = in.Get<double>();
  f.pose.z = in.Get<double>();
  f.pose.heading = in.Get<double>();
  f.pose.linear = in.Get<float>();
  f.commands.resize(in.Count(1 + 5 * sizeof(float)));
  for (Command& c : f.commands) {
    c.what = in.Get<char>();
    c.yaw = in.Get<float>();
    c.pitch = in.Get<float>();
    c.direction = in.Get<Vector3>();
  }
  in.Array(f.lines);
  in.Array(f.points);
  in.Array(f.seen);
  f.trace = in.Text();
  f.collided = in.Get<uint8_t>() != 0;
  f.phase.phase = GetEnum<Phase>(in, static_cast<uint8_t>(Phase::FleeRunning), "phase");
  f.phase.countdown = in.Get<int32_t>();
  f.travelled = in.Get<double>();
  f.collisions = static_cast<long>(in.Get<int64_t>());
  f.brainMicroseconds = in.Get<double>();
}

// The bytes of an animat's frame without its lists and its trace.
constexpr std::size_t kAnimatBytes = 4 * sizeof(double) + sizeof(float) + 5 * 4 + 1 + 1 + 4 +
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
  f.animats.resize(in.Count(kAnimatBytes));
  for (AnimatFrame& a : f.animats) ReadAnimat(in, a);
  f.microseconds = in.Get<double>();
}

void ReadPayload(Cursor& in, Message& m) {
  switch (m.kind) {
    case MessageKind::Stage:
      m.stage = GetEnum<Stage>(in, kLastStage, "stage");
      m.tick = static_cast<long>(in.Get<int64_t>());
      break;
    case MessageKind::Start:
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
    case MessageKind::Abort: break;
    case MessageKind::Last: m.outputLost = in.Text(); break;
  }
  in.Finish();
}

} // namespace

void PutStage(std::string& out, Stage stage, long tick) {
  const std::size_t payload = Open(out, MessageKind::Stage);
  Put(out, static_cast<uint8_t>(stage));
  Put(out, static_cast<int64_t>(tick));
  Close(out, payload);
}

void PutStart(std::string& out, const RunStart& start) {
  const std::size_t payload = Open(out, MessageKind::Start);
  Put(out, static_cast<uint32_t>(start.animats.size()));
  for (const AnimatStart& a : start.animats) {
    PutText(out, a.name);
    PutText(out, a.module);
    PutText(out, a.label);
    Put(out, static_cast<uint8_t>(a.phased));
  }
  Close(out, payload);
}

namespace {

void PutAnimat(std::string& out, const AnimatFrame& f) {
  for (double v : {f.pose.position.x, f.pose.position.y, f.pose.z, f.pose.heading}) Put(out, v);
  Put(out, f.pose.linear);
  Put(out, static_cast<uint32_t>(f.commands.size()));
  for (const Command& c : f.commands) {
    Put(out, c.what);
    Put(out, c.yaw);
    Put(out, c.pitch);
    Put(out, c.direction);
  }
  PutArray(out, f.lines);
  PutArray(out, f.points);
  PutArray(out, f.seen);
  PutText(out, f.trace);
  Put(out, static_cast<uint8_t>(f.collided));
  Put(out, static_cast<uint8_t>(f.phase.phase));
  Put(out, static_cast<int32_t>(f.phase.countdown));
  Put(out, f.travelled);
  Put(out, static_cast<int64_t>(f.collisions));
  Put(out, f.brainMicroseconds);
}

} // namespace

void PutFrame(std::string& out, const Frame& f) {
  const std::size_t payload = Open(out, MessageKind::Frame);
  Put(out, static_cast<int64_t>(f.tick));
  Put(out, static_cast<uint32_t>(f.players.size()));
  for (const PlayerPose& p : f.players)
    for (double v : {p.position.x, p.position.y, p.position.z, p.heading}) Put(out, v);
  Put(out, static_cast<uint32_t>(f.animats.size()));
  for (const AnimatFrame& a : f.animats) PutAnimat(out, a);
  Put(out, f.microseconds);
  Close(out, payload);
}

void PutEnd(std::string& out, const RunEnd& end) {
  const std::size_t payload = Open(out, MessageKind::End);
  Put(out, static_cast<uint8_t>(end.how));
  Put(out, static_cast<int64_t>(end.tick));
  PutText(out, end.operation);
  PutText(out, end.cause);
  PutText(out, end.message);
  Close(out, payload);
}

void PutLast(std::string& out, const std::string& outputLost) {
  const std::size_t payload = Open(out, MessageKind::Last);
  PutText(out, outputLost);
  Close(out, payload);
}

std::string AbortMessage() {
  std::string out;
  Close(out, Open(out, MessageKind::Abort));
  return out;
}

void StreamReader::Feed(const char* bytes, std::size_t size) {
  // What was read already goes once it is most of the buffer.
  if (at > 0 && at >= buffer.size() / 2) {
    buffer.erase(0, at);
    at = 0;
  }
  buffer.append(bytes, size);
  taken += size;
}

bool StreamReader::Next(Message& message) {
  if (buffer.size() - at < kHeader) return false;
  const auto kind = static_cast<uint8_t>(buffer[at]);
  uint32_t length = 0;
  std::memcpy(&length, &buffer[at + 1], sizeof length);
  if (kind < static_cast<uint8_t>(MessageKind::Stage) ||
      kind > static_cast<uint8_t>(MessageKind::Last))
    throw StreamError("unknown message kind " + std::to_string(kind));
  if (length > kMostPayload)
    throw StreamError("a message of " + std::to_string(length) + " bytes is larger than any");
  if (buffer.size() - at - kHeader < length) return false;
  message.kind = static_cast<MessageKind>(kind);
  Cursor in(&buffer[at + kHeader], length);
  at += kHeader + length;
  ReadPayload(in, message);
  return true;
}

}} // namespace zelk::sim
