/*
 * Stores a run's commands as numbered lists of bytes and, for each animat, runs of ticks that name
 * a list. Add turns each animat's commands into a number through ListOf, then lengthens the
 * animat's last run or begins another; ForEach walks the runs and decodes the lists again. The
 * rule that holds it together is that each animat's run counts add up to `ticks`: DropFrom and
 * ForEach step through the runs without checking for their end, so Add pads animats that come late
 * and FromBytes refuses sums that differ.
 */
#include "run/command_log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zelk { namespace sim {

namespace {

// A command by its bytes: its kind, its yaw and pitch, its direction.
constexpr std::size_t kCommandBytes = 1 + 5 * sizeof(float);
// The most lists that are looked up by their bytes; any later new one is kept all the
// same, but found again only by a run of the same animat.
constexpr std::size_t kIndexed = 1 << 16;

// One byte of kind and five floats make 21 bytes. Lists are compared by these bytes, so 0.0 and
// -0.0 count as different commands.
void PutCommand(std::string& out, const Command& c) {
  const float values[] = {c.yaw, c.pitch, c.direction.x, c.direction.y, c.direction.z};
  out += c.what;
  out.append(reinterpret_cast<const char*>(values), sizeof values);
}

// The floats begin one byte in and so may be unaligned; memcpy reads them where a cast pointer
// could not.
Command GetCommand(const char* at) {
  float values[5];
  std::memcpy(values, at + 1, sizeof values);
  return Command{at[0], values[0], values[1], Vector3(values[2], values[3], values[4])};
}

// FNV-1a of `bytes`.
uint64_t Hash(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  // Without the cast a char above 127 could be negative and would flip the hash's upper bits as
  // well.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// Writes the value as it lies in memory, so Reader::Get must be called with the same type, on a
// machine of the same byte order.
template <class T> void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the log's bytes, each read checked against what is left.
class Reader {
public:
  // Keeps a pointer into `bytes`, which must outlive the reader.
  explicit Reader(const std::string& bytes) : at(bytes.data()), left(bytes.size()) {}
  template <class T> T Get() {
    T value;
    Take(&value, sizeof value);
    return value;
  }
  // A count of things of at least `each` bytes that the bytes left can hold.
  uint32_t Count(std::size_t each) {
    const auto count = Get<uint32_t>();
    // Dividing avoids the overflow that `count * each` might have. With 10 bytes left and things
    // of 4, a count of 3 fails here, before the caller sizes a vector by it.
    if (count > left / each) Fail();
    return count;
  }
  void Take(void* into, std::size_t size) {
    if (size > left) Fail();
    std::memcpy(into, at, size);
    at += size;
    left -= size;
  }
  void Finish() const {
    if (left != 0) Fail();
  }
  [[noreturn]] static void Fail() { throw std::runtime_error("a damaged log of commands"); }

private:
  const char* at;
  std::size_t left;
};

} // namespace

// The hash only narrows the search; the bytes decide, so two lists with one hash stay apart. A
// list's number is its place in `starts`, which only grows, so numbers held in runs stay good. An
// empty list has no bytes and begins where the next one does.
uint32_t CommandLog::ListOf(const std::vector<Command>& commands) {
  std::string bytes;
  for (const Command& c : commands) PutCommand(bytes, c);
  const uint64_t hash = Hash(bytes);
  const auto [first, last] = index.equal_range(hash);
  for (auto i = first; i != last; ++i) {
    const uint32_t end =
        i->second + 1 < starts.size() ? starts[i->second + 1] : static_cast<uint32_t>(lists.size());
    if (lists.compare(starts[i->second], end - starts[i->second], bytes) == 0) return i->second;
  }
  // Offsets into `lists` are kept in 32 bits, so the text may not outgrow them.
  if (lists.size() + bytes.size() > UINT32_MAX)
    throw std::length_error("a log of commands of more than 4 GiB");
  const auto list = static_cast<uint32_t>(starts.size());
  starts.push_back(static_cast<uint32_t>(lists.size()));
  lists += bytes;
  if (index.size() < kIndexed) index.emplace(hash, list);
  return list;
}

std::vector<Command> CommandLog::Commands(uint32_t list) const {
  const std::size_t begin = starts[list];
  const std::size_t end = list + 1 < starts.size() ? starts[list + 1] : lists.size();
  std::vector<Command> commands;
  commands.reserve((end - begin) / kCommandBytes);
  for (std::size_t at = begin; at < end; at += kCommandBytes)
    commands.push_back(GetCommand(lists.data() + at));
  return commands;
}

// Takes ticks off the end of each animat's runs. From 10 ticks back to 6, with runs of 7 and 3,
// the excess of 4 removes the run of 3 and leaves the other at 6. The lists themselves stay, even
// if no run names them now. `tick` must lie between 0 and `ticks`.
void CommandLog::DropFrom(long tick) {
  for (std::vector<Run>& runs : animats) {
    long excess = ticks - tick;
    while (excess > 0) {
      Run& last = runs.back();
      const long taken = std::min<long>(excess, last.count);
      last.count -= static_cast<uint32_t>(taken);
      excess -= taken;
      if (last.count == 0) runs.pop_back();
    }
  }
  ticks = tick;
}

void CommandLog::Add(long tick, const Tick& commands) {
  if (tick < 0) throw std::out_of_range("a tick before the run's first");
  // With 5 ticks held, adding tick 3 drops ticks 3 and 4 and leaves 4 ticks in all.
  if (tick < ticks) DropFrom(tick);
  while (ticks < tick) Add(ticks, {}); // ticks that no frame told of gave no command
  // An animat first heard of now gave no command on the ticks before.
  if (commands.size() > animats.size()) {
    const uint32_t none = ListOf({});
    animats.resize(commands.size());
    for (std::vector<Run>& runs : animats)
      if (runs.empty() && ticks > 0) runs.push_back({none, static_cast<uint32_t>(ticks)});
  }
  // Goes over the animats rather than `commands`, so one that is left out still gets a tick, with
  // the empty list.
  for (std::size_t i = 0; i < animats.size(); ++i) {
    const uint32_t list = ListOf(i < commands.size() ? commands[i] : std::vector<Command>());
    std::vector<Run>& runs = animats[i];
    // A run whose count is full is followed by another of the same list, as one more would wrap it
    // to 0.
    if (!runs.empty() && runs.back().list == list && runs.back().count < UINT32_MAX)
      ++runs.back().count;
    else
      runs.push_back({list, 1});
  }
  ++ticks;
}

// The same `tick` is reused for each call, so `each` must copy what it wants to keep, and must not
// change the log meanwhile.
void CommandLog::ForEach(const std::function<void(const Tick&)>& each) const {
  // Each animat's place: its run, and the ticks of it gone by.
  std::vector<std::pair<std::size_t, uint32_t>> at(animats.size(), {0, 0});
  Tick tick(animats.size());
  for (long t = 0; t < ticks; ++t) {
    for (std::size_t i = 0; i < animats.size(); ++i) {
      auto& [run, gone] = at[i];
      // A list is decoded only as its run begins; the run's later ticks find it still in place.
      if (gone == 0) tick[i] = Commands(animats[i][run].list);
      if (++gone == animats[i][run].count) {
        ++run;
        gone = 0;
      }
    }
    each(tick);
  }
}

// Counts capacities, not sizes, since spare room takes memory too. The index's nodes are an
// estimate.
std::size_t CommandLog::Held() const {
  std::size_t held = lists.capacity() + starts.capacity() * sizeof(uint32_t) +
                     animats.capacity() * sizeof(std::vector<Run>);
  for (const std::vector<Run>& runs : animats) held += runs.capacity() * sizeof(Run);
  // A node of the index, and its bucket.
  return held + index.size() * (sizeof(void*) + 2 * sizeof(uint64_t)) +
         index.bucket_count() * sizeof(void*);
}

// FromBytes reads these fields in this same order, so the two must change together. The tick count
// goes out as 64 bits because the width of long differs between platforms. The index is not
// written, as it can be worked out from the lists.
std::string CommandLog::ToBytes() const {
  std::string out;
  Put(out, static_cast<int64_t>(ticks));
  Put(out, static_cast<uint32_t>(starts.size()));
  for (const uint32_t start : starts) Put(out, start);
  Put(out, static_cast<uint32_t>(lists.size()));
  out += lists;
  Put(out, static_cast<uint32_t>(animats.size()));
  for (const std::vector<Run>& runs : animats) {
    Put(out, static_cast<uint32_t>(runs.size()));
    for (const Run& r : runs) {
      Put(out, r.list);
      Put(out, r.count);
    }
  }
  return out;
}

CommandLog CommandLog::FromBytes(const std::string& bytes) {
  Reader in(bytes);
  CommandLog log;
  const auto ticks = in.Get<int64_t>();
  log.starts.resize(in.Count(sizeof(uint32_t)));
  for (uint32_t& start : log.starts) start = in.Get<uint32_t>();
  log.lists.resize(in.Count(1));
  in.Take(&log.lists[0], log.lists.size());
  // The lists follow each other, each of whole commands.
  for (std::size_t i = 0; i < log.starts.size(); ++i) {
    // Each start is held against the next and the last against the size, so together they prove
    // that every list lies inside `lists`. The order is tested first, because the subtraction
    // would wrap if a start were past its end.
    const std::size_t end = i + 1 < log.starts.size() ? log.starts[i + 1] : log.lists.size();
    if (log.starts[i] > end || (end - log.starts[i]) % kCommandBytes != 0 ||
        (i == 0 && log.starts[0] != 0))
      Reader::Fail();
  }
  log.animats.resize(in.Count(sizeof(uint32_t)));
  for (std::vector<Run>& runs : log.animats) {
    runs.resize(in.Count(2 * sizeof(uint32_t)));
    int64_t sum = 0;
    for (Run& r : runs) {
      r.list = in.Get<uint32_t>();
      r.count = in.Get<uint32_t>();
      // A number past the lists would make Commands read outside `starts`, and ForEach, which
      // counts up before it compares, would not see the end of a run of 0 ticks.
      if (r.list >= log.starts.size() || r.count == 0) Reader::Fail();
      sum += r.count;
    }
    if (sum != ticks) Reader::Fail();
  }
  in.Finish();
  if (ticks < 0 || (log.animats.empty() && ticks != 0)) Reader::Fail();
  log.ticks = static_cast<long>(ticks);
  // Rebuilds the index under the same limit as ListOf, so that later Adds find the lists read here
  // instead of storing them again.
  for (uint32_t list = 0; list < log.starts.size() && log.index.size() < kIndexed; ++list) {
    const std::size_t end = list + 1 < log.starts.size() ? log.starts[list + 1] : log.lists.size();
    log.index.emplace(Hash(log.lists.substr(log.starts[list], end - log.starts[list])), list);
  }
  return log;
}

}} // namespace zelk::sim
