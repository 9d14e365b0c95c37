// Where result lines go: a file that each line is appended to in one write, so that
// runs in parallel may share it and every line stays whole, or standard output.
#pragma once

#include <string>

namespace zelk { namespace sim {

class ResultFile {
public:
  // `path` "-" is standard output.
  explicit ResultFile(std::string path) : path(std::move(path)) {}
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile();

  // Opens (creates) the file for appending: empty text, or why it cannot be.  Only a
  // regular file is taken (a FIFO without a reader would hang the run at its end).
  std::string Open();
  // Appends `line` and its line end in one write: empty text, or why it failed.
  std::string Append(const std::string& line);
  const std::string& Path() const { return path; }

private:
  std::string path;
#ifdef _WIN32
  void* handle = nullptr;
#else
  int fd = -1;
#endif
};

}} // namespace zelk::sim
