// Writing a file so that a failure never leaves it torn: the bytes go to a temporary
// file beside the target, which is flushed, checked and synced, and only then renamed
// over the old file (the folder synced after it where the system allows).  On any
// failure the temporary file is removed and the old file is left as it was.
//
// What is kept of the file being replaced, and what is refused:
// - A symbolic link is followed, and stays a link: the file it names gets the new
//   contents.  A link to a file that does not exist yet is followed too, and that file is
//   made (when its folder exists); a loop of links is refused.
// - A replaced file keeps its permission bits and, where the process may give them, its
//   owner and group (the set-user and set-group bits are dropped, as a write into the
//   file drops them).  A new file gets the usual mode under the umask.  On Windows the
//   hidden, system, archive and not-indexed attributes are kept.
// - A file that this process may not write into (its write permission, or Windows'
//   read-only attribute) is refused and left alone, as a write into it would be.
// - A FIFO, a device or a socket at the target's place is refused and left alone.
// - The temporary file has a short name of its own (".zelk-" and eight characters), so
//   any name that the system takes for the target works.
// - While the temporary file exists, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXFSZ are
//   held back on the writing thread: one that comes meanwhile is delivered once the
//   temporary file is renamed or removed, to whatever handler or default action the
//   program has.  (zelk-sim has one thread, so nothing else can take the signal.)  On
//   Windows the temporary file is marked to be deleted with its handle until the moment
//   before the rename, so a process ended in any way (its console closed, killed) takes
//   it along.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace zelk { namespace sim {

// One file being written; nothing reaches `path` until Commit succeeds.  The destructor
// removes a temporary file that was not committed.
class AtomicFile {
public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each step returns false once anything has failed; Error() then gives the reason.
  // Follows the target's links, refuses what may not be replaced, and creates the
  // temporary file in the target's folder with the mode the new file will have.
  bool Open();
  bool Write(std::string_view bytes);
  // Flushes and syncs the temporary file, closes it and renames it over the target.
  bool Commit();
  const std::string& Error() const { return error_; }

private:
  bool Refuse(std::string reason); // keeps the first reason, removes the temporary file
  bool Fail(int error);            // the same with the system's words for `error`
  bool CheckTarget();              // refuses what may not be replaced; notes what is kept of it
  bool CreateTemporary();
  void Discard();
#ifndef _WIN32
  bool KeepOwnerAndMode();
  void HoldSignals();
  void ReleaseSignals();
  void SyncFolder() const;
#endif

  std::string path_;
  std::string temporary_;
  std::string error_;
#ifdef _WIN32
  void* handle_ = nullptr;
  unsigned long attributes_ = 0; // those of the file being replaced that are kept
#else
  int fd_ = -1;
  bool replacing_ = false; // a regular file stands at path_: its owner and mode are kept
  uid_t oldOwner_ = 0;
  gid_t oldGroup_ = 0;
  mode_t oldMode_ = 0;
  bool holding_ = false; // the signals are held back; oldMask_ is the mask to restore
  sigset_t oldMask_;
#endif
};

// The whole of `bytes` as the new contents of `path`; an empty text when it was written,
// otherwise the reason for the failure (the old file, if any, is untouched).
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);
// The same with the new contents in pieces, written one after another.
std::string WriteFileAtomically(const std::string& path,
                                std::initializer_list<std::string_view> pieces);

}} // namespace zelk::sim
