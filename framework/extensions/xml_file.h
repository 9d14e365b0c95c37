// What the data loader and the taxonomy share besides the file reader (input_file.h):
// trimming attribute values, and an expat parser that never reads or expands anything
// outside the text.  Internal to the framework.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <expat.h>

#include "input_file.h"

namespace zelk { namespace xml {

// The text from `begin` to `end` without its leading and trailing space, tab, CR and LF.
std::pair<const char*, const char*> TrimmedRange(const char* begin, const char* end);
std::string Trimmed(const char* begin, const char* end);
std::string Trimmed(const char* text);

// An expat parser that refuses external entities as a parsing error and never parses
// parameter entities; expat's own amplification limit refuses entity blow-ups.
class Parser {
public:
  Parser(); // throws std::bad_alloc when the parser cannot be made
  XML_Parser get() const { return parser.get(); }
  // Parses the whole text in one call; false when it is not well-formed.
  bool Parse(const char* text, int32_t length);
  // Reads the file named `fileName` straight into the parser's own buffer: opened and
  // checked by the framework's file reader, one buffer of its size plus a terminating
  // zero, one read; nothing is parsed yet.  A file longer than the parser can hold at
  // once (1 GiB) is too large and not read; memory exhaustion is raised as
  // std::bad_alloc.
  files::FileResult ReadFile(const std::string& fileName);
  // Parses, in one call, what a successful ReadFile read; false when it is not
  // well-formed.
  bool ParseFile();
  std::string ErrorMessage() const;
  int ErrorLine() const;

private:
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser;
  int32_t fileLength = 0; // of what ReadFile put in the buffer
};

// Runs a parser callback's work.  An exception out of it (memory exhaustion) must not
// unwind through expat's C frames: it stops the parser and is raised again, by
// RethrowIfFailed, after the parse has returned.  Once one step failed, later ones are
// skipped.
class HandlerGuard {
public:
  explicit HandlerGuard(XML_Parser parser) : parser(parser) {}

  template <typename Step> void Run(Step&& step) {
    if (failure) return;
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
      XML_StopParser(parser, XML_FALSE);
    }
  }
  bool Failed() const { return static_cast<bool>(failure); }
  void RethrowIfFailed() const {
    if (failure) std::rethrow_exception(failure);
  }

private:
  XML_Parser parser;
  std::exception_ptr failure;
};

}} // namespace zelk::xml
