#include "xml_file.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace zelk { namespace xml {

std::pair<const char*, const char*> TrimmedRange(const char* begin, const char* end) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  return {begin, end};
}

std::string Trimmed(const char* begin, const char* end) {
  const auto [from, to] = TrimmedRange(begin, end);
  return std::string(from, to);
}

std::string Trimmed(const char* text) { return Trimmed(text, text + std::strlen(text)); }

namespace {

int XMLCALL RefuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                 const XML_Char*) {
  return XML_STATUS_ERROR;
}

} // namespace

Parser::Parser() : parser(XML_ParserCreate(nullptr), &XML_ParserFree), guard(parser.get()) {
  if (!parser) throw std::bad_alloc();
  XML_Parser p = parser.get();
  XML_SetUserData(p, this);
  XML_SetExternalEntityRefHandler(p, &RefuseExternalEntity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // expat calls this handler where it begins to pass over undeclared references: at an
  // external subset or a parameter entity reference, in a document not standalone.
  XML_SetNotStandaloneHandler(p, &Parser::OnNotStandalone);
  XML_SetEntityDeclHandler(p, &Parser::OnEntityDecl);
  XML_SetSkippedEntityHandler(p, &Parser::OnSkippedEntity);
}

void Parser::SetElementHandler(XML_StartElementHandler startHandler,
                               XML_EndElementHandler endHandler) {
  start = startHandler;
  end = endHandler;
  XML_SetElementHandler(parser.get(), &Parser::OnStart, &Parser::OnEnd);
}

bool Parser::Parse(const char* bytes, int32_t length) {
  return Finish(XML_Parse(parser.get(), bytes, length, XML_TRUE) == XML_STATUS_OK);
}

// expat's buffer grows by doubling a signed int, from 1 KiB: the longest text that it
// holds at once, with the terminating zero after it, is 2^30 bytes.
constexpr uint64_t kLongestBufferedFile = (uint64_t(1) << 30) - 1;

files::FileResult Parser::ReadFile(const std::string& fileName) {
  int32_t length = 0;
  const files::FileResult result =
      files::ReadWholeFile(fileName, kLongestBufferedFile, [&](size_t size) {
        length = static_cast<int32_t>(size);
        auto* buffer = static_cast<char*>(XML_GetBuffer(parser.get(), length + 1));
        if (buffer == nullptr) throw std::bad_alloc();
        return buffer;
      });
  if (result.Ok()) fileLength = length;
  return result;
}

bool Parser::ParseFile() {
  return Finish(XML_ParseBuffer(parser.get(), fileLength, XML_TRUE) == XML_STATUS_OK);
}

bool Parser::Finish(bool parsed) {
  guard.RethrowIfFailed();
  return parsed && unresolvedLine == 0;
}

std::string Parser::ErrorMessage() const {
  return XML_ErrorString(unresolvedLine != 0 ? XML_ERROR_UNDEFINED_ENTITY
                                             : XML_GetErrorCode(parser.get()));
}

int Parser::ErrorLine() const {
  return unresolvedLine != 0 ? unresolvedLine
                             : static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
}

void XMLCALL Parser::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
  auto* p = static_cast<Parser*>(self);
  if (p->checking && !p->CurrentEventResolves()) return;
  if (p->unresolvedLine == 0 && p->start != nullptr) p->start(self, name, attributes);
}

void XMLCALL Parser::OnEnd(void* self, const XML_Char* name) {
  auto* p = static_cast<Parser*>(self);
  if (p->unresolvedLine == 0 && p->end != nullptr) p->end(self, name);
}

int XMLCALL Parser::OnNotStandalone(void* self) {
  auto* p = static_cast<Parser*>(self);
  p->checking = true;
  // The markup of an event comes to this handler, in UTF-8, when CurrentEventResolves
  // asks for it; expanding handlers' entities as before.
  XML_SetDefaultHandlerExpand(p->parser.get(), &Parser::OnMarkup);
  return XML_STATUS_OK;
}

// What no other handler takes comes here once the check is on: in the prolog, the
// declarations token by token, among them each attribute list's default values.
void XMLCALL Parser::OnMarkup(void* self, const XML_Char* markup, int length) {
  auto* p = static_cast<Parser*>(self);
  p->guard.Run([&] {
    const std::string_view token(markup, static_cast<size_t>(length));
    if (p->markup != nullptr) {
      p->markup->append(token);
    } else if (token == "<!ATTLIST") {
      p->inAttributeList = true;
    } else if (p->inAttributeList && token == ">") {
      p->inAttributeList = false;
    } else if (p->inAttributeList && !token.empty() && (token[0] == '"' || token[0] == '\'')) {
      if (!p->references.Resolve(token)) p->StopUnresolved();
    }
  });
}

void XMLCALL Parser::OnEntityDecl(void* self, const XML_Char* name, int parameterEntity,
                                  const XML_Char* value, int length, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
  if (parameterEntity) return;
  auto* p = static_cast<Parser*>(self);
  p->guard.Run([&] { p->references.Declare(name, value, static_cast<size_t>(length)); });
}

void XMLCALL Parser::OnSkippedEntity(void* self, const XML_Char*, int parameterEntity) {
  if (!parameterEntity) static_cast<Parser*>(self)->StopUnresolved();
}

// The current event's markup, as expat gives it: a start tag, or inside an entity's
// replacement text the tag there.
bool Parser::CurrentEventResolves() {
  if (unresolvedLine != 0 || guard.Failed()) return false;
  std::string text;
  markup = &text;
  XML_DefaultCurrent(parser.get());
  markup = nullptr;
  bool resolves = true;
  guard.Run([&] { resolves = references.Resolve(text); });
  if (!resolves) StopUnresolved();
  return resolves && !guard.Failed();
}

void Parser::StopUnresolved() {
  if (unresolvedLine != 0) return;
  unresolvedLine = static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
  XML_StopParser(parser.get(), XML_FALSE);
}

}} // namespace zelk::xml
