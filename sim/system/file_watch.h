// A few files watched for a new version of them, without waiting: the system says when
// something in their folders changed (inotify on Linux, a change notification on
// Windows) and, where it cannot, the files are looked at every kPollEvery.  What counts is
// each file's size and time of its last change (and whether it is there): a file differs
// from its last version once they differ, and a new version is complete once it stayed
// the same for the settle time, so that a linker still writing is never taken half way.
// Which file a name leads to counts too: a copy renamed over the old file (which keeps
// the time of the file it was copied from) is a new version even when its size and time
// are the old one's.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zelk { namespace sim {

// How often the files are looked at where the system tells nothing.
constexpr std::chrono::milliseconds kPollEvery(250);

class FileWatch {
public:
  enum class Form { System, Polling };

  // Watches `files` (their folders must exist for the system's form; where they do not,
  // or the system refuses, it polls).  The files as they are now are the versions known.
  FileWatch(std::vector<std::string> files, std::chrono::milliseconds settle,
            Form form = Form::System);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True once some file differs from its known version and has stayed the same for the
  // settle time since it last changed; the files as they are then become the versions
  // known.  Never waits.
  bool Settled();

  // How it watches: "inotify", "change notification" or "polling".
  const char* How() const;

  struct Signature {
    bool present = false;
    unsigned long long size = 0;
    long long changed = 0;       // the file's time of last change, in the system's ticks
    unsigned long long file = 0; // which file it is: its inode, or its index on Windows
    unsigned long long volume = 0;
    bool operator==(const Signature& o) const {
      return present == o.present && size == o.size && changed == o.changed && file == o.file &&
             volume == o.volume;
    }
    bool operator!=(const Signature& o) const { return !(*this == o); }
  };

private:
  using Clock = std::chrono::steady_clock;
  struct System;
  std::vector<Signature> Look() const;

  std::vector<std::string> files;
  std::chrono::milliseconds settle;
  std::unique_ptr<System> system;     // null: polling
  std::vector<Signature> known, seen; // the versions known; as last looked at
  Clock::time_point seenAt, nextLook; // when `seen` last changed; the next poll
  bool pending = false;               // `seen` differs from `known`
};

}} // namespace zelk::sim
