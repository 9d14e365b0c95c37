// Files that a careless reader hangs on, runs out of memory on or reads wrongly: a FIFO,
// a device, a directory, a huge sparse file, a file nobody may read.  Each kind of input
// (data files, the taxonomy, the world file) is tried against the same set.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace hostile {

struct HostileFile {
  const char* what;  // how the case is named in failures
  std::string path;  // the file to hand to the reader
  bool unreadable;   // a plain file that the reader may not open (tried as nobody)
  const char* words; // how a message that names the file goes on
};

// The three GiB that the sparse file claims: past every limit, yet nothing on disk.
constexpr off_t kSparseSize = off_t(3) << 30;

// Makes the set in `dir`; `contents` is what the unreadable file would hold.
inline std::vector<HostileFile> MakeHostileFiles(const TempDir& dir, const std::string& contents) {
  const std::string base = dir.path().string();
  // Nobody must reach the unreadable file's folder, to be refused by the file itself.
  ::chmod(base.c_str(), 0755);
  std::vector<HostileFile> files;
  const std::string fifo = base + "/fifo.xml";
  if (::mkfifo(fifo.c_str(), 0644) == 0) files.push_back({"FIFO", fifo, false, "is a FIFO"});
  files.push_back({"device", "/dev/zero", false, "is a device"});
  files.push_back({"directory", base, false, "is a directory"});
  const std::string sparse = base + "/sparse.xml";
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd >= 0 && ::ftruncate(fd, kSparseSize) == 0)
    files.push_back({"huge sparse file", sparse, false, "is too large"});
  if (fd >= 0) ::close(fd);
  const std::string unreadable = dir.Write("unreadable.xml", contents);
  ::chmod(unreadable.c_str(), 0);
  files.push_back({"unreadable file", unreadable, true, "cannot be opened"});
  return files;
}

// Runs `step` as the user nobody when this process runs as root (who may read every
// file whatever its mode), in a child process so that this one keeps its rights; as
// anybody else, runs it here.  Returns what `step` returned, or a text that begins
// with "!" when the child could not be run as nobody.
inline std::string AsUnprivileged(const std::function<std::string()>& step) {
  if (::geteuid() != 0) return step();
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "!no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "!no fork";
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string result = "!cannot become nobody";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = step();
    size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(pipeEnds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string result;
  char chunk[512];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) result.append(chunk, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

// A test that might hang on a hostile file ends with SIGALRM instead of never.
class HangGuard {
public:
  explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
  ~HangGuard() { ::alarm(0); }
};

} // namespace hostile
