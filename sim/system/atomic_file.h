// Writing a file so that a failure never leaves it torn: the bytes go to a temporary
// file beside the target, which is flushed, checked and synced, and only then renamed
// over the old file (the folder synced after it where the system allows).  On any
// failure the temporary file is removed and the old file is left as it was.  A symbolic
// link is followed, and stays; a FIFO or device at the target's place is refused and left
// alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk { namespace sim {

// One file being written; nothing reaches `path` until Commit succeeds.  The destructor
// removes a temporary file that was not committed.
class AtomicFile {
public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each step returns false once anything has failed; Error() then gives the system's
  // reason.
  // Creates the temporary file in the target's directory; refuses a target that is a
  // FIFO, a device or a socket.
  bool Open();
  bool Write(std::string_view bytes);
  // Flushes and syncs the temporary file, closes it and renames it over the target.
  bool Commit();
  const std::string& Error() const { return error_; }

private:
  bool Fail(int error); // keeps the first error, removes the temporary file
  void Discard();
#ifndef _WIN32
  void SyncFolder() const;
#endif

  std::string path_;
  std::string temporary_;
  std::string error_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The whole of `bytes` as the new contents of `path`; an empty text when it was written,
// otherwise the system's reason for the failure (the old file, if any, is untouched).
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);

}} // namespace zelk::sim
