// Standard output as the standard tools treat it: output that could not be written is a
// failure of the program, reported on standard error, and never lost in silence.
#pragma once

#include <string>

namespace zelk { namespace sim {

class StandardOutput {
public:
  // When standard output is closed, a scratch file takes its number, so that no file
  // the program opens later becomes its standard output, and anything written to it
  // is noticed.
  StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // After the last output: flushes what is buffered and returns, in the system's words,
  // why output was lost, or empty text when all of it was written.  `forwardError` is an
  // error (errno) that output written past the buffers met; 0 for none.
  std::string Finish(int forwardError);

private:
  bool closed = false;
};

}} // namespace zelk::sim
