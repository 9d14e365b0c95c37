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

#include "entity_references.h"
#include "input_file.h"

namespace zelk { namespace xml {

// The text from `begin` to `end` without its leading and trailing space, tab, CR and LF.
std::pair<const char*, const char*> TrimmedRange(const char* begin, const char* end);
std::string Trimmed(const char* begin, const char* end);
std::string Trimmed(const char* text);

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

// An expat parser that refuses external entities as a parsing error and never parses
// parameter entities; expat's own amplification limit refuses entity blow-ups.  A
// general entity reference that cannot be resolved is the parsing error "undefined
// entity" at the line of its element or text, whether or not the document has an
// external subset (which is never read): the parser's own element handlers see to it
// where expat would pass over such a reference.
//
// Every handler of the parser receives the parser's own handler argument; a reader
// gives its object with SetClient (never XML_SetUserData, which would take that argument
// away from the parser's handlers) and gets it back in its handlers with Client<T>.
class Parser {
public:
  Parser(); // throws std::bad_alloc when the parser cannot be made
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  XML_Parser get() const { return parser.get(); }
  void SetClient(void* object) { client = object; }
  template <typename T> static T* Client(void* handlerArgument) {
    return static_cast<T*>(static_cast<Parser*>(handlerArgument)->client);
  }
  // The reader's element handlers; they see no element after an unresolved reference.
  void SetElementHandler(XML_StartElementHandler start, XML_EndElementHandler end);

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
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL OnEnd(void* self, const XML_Char* name);
  static int XMLCALL OnNotStandalone(void* self);
  static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int parameterEntity,
                                   const XML_Char* value, int length, const XML_Char* base,
                                   const XML_Char* systemId, const XML_Char* publicId,
                                   const XML_Char* notation);
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char* name, int parameterEntity);

  static void XMLCALL OnMarkup(void* self, const XML_Char* markup, int length);

  bool Finish(bool parsed);
  // The markup of the current event (a start tag) resolves its references; otherwise
  // the parse stops.
  bool CurrentEventResolves();
  void StopUnresolved();

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser;
  int32_t fileLength = 0;        // of what ReadFile put in the buffer
  std::string* markup = nullptr; // where OnMarkup puts the current event's markup
  bool inAttributeList = false;  // between "<!ATTLIST" and its ">"
  void* client = nullptr;
  XML_StartElementHandler start = nullptr;
  XML_EndElementHandler end = nullptr;
  bool checking = false;  // expat passes over undeclared references
  int unresolvedLine = 0; // where the first unresolved reference stood
  EntityReferences references;
  HandlerGuard guard; // raises what the parser's own handlers raised
};

}} // namespace zelk::xml
