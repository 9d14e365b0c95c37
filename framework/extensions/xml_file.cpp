#include "xml_file.h"

#include <cstdint>
#include <cstring>
#include <new>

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

// The one 8-bit encoding besides UTF-8 and its ASCII subset that expat knows by name,
// which it compares without regard to case.
bool IsLatin1Name(const char* name) {
  static constexpr char kName[] = "iso-8859-1";
  for (size_t i = 0; i < sizeof(kName); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// The raw bytes of an event as UTF-8, the encoding of the names that the parser reports.
std::string Latin1ToUtf8(const char* bytes, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char* bytes, size_t length, bool bigEndian) {
  auto unit = [&](size_t i) {
    const auto first = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    const auto second = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1]));
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < length) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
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
  XML_SetAttlistDeclHandler(p, &Parser::OnAttlistDecl);
  XML_SetSkippedEntityHandler(p, &Parser::OnSkippedEntity);
  XML_SetXmlDeclHandler(p, &Parser::OnXmlDecl);
}

void Parser::SetElementHandler(XML_StartElementHandler startHandler,
                               XML_EndElementHandler endHandler) {
  start = startHandler;
  end = endHandler;
  XML_SetElementHandler(parser.get(), &Parser::OnStart, &Parser::OnEnd);
}

bool Parser::Parse(const char* bytes, int32_t length) {
  Begin(bytes, length);
  return Finish(XML_Parse(parser.get(), bytes, length, XML_TRUE) == XML_STATUS_OK);
}

// expat's buffer grows by doubling a signed int, from 1 KiB: the longest text that it
// holds at once, with the terminating zero after it, is 2^30 bytes.
constexpr uint64_t kLongestBufferedFile = (uint64_t(1) << 30) - 1;

files::FileResult Parser::ReadFile(const std::string& fileName) {
  int32_t length = 0;
  char* buffer = nullptr;
  const files::FileResult result =
      files::ReadWholeFile(fileName, kLongestBufferedFile, [&](size_t size) {
        length = static_cast<int32_t>(size);
        buffer = static_cast<char*>(XML_GetBuffer(parser.get(), length + 1));
        if (buffer == nullptr) throw std::bad_alloc();
        return buffer;
      });
  if (result.Ok()) {
    fileLength = length;
    fileText = buffer;
  }
  return result;
}

bool Parser::ParseFile() {
  Begin(fileText, fileLength); // the buffer stays where it is while one call parses it
  return Finish(XML_ParseBuffer(parser.get(), fileLength, XML_TRUE) == XML_STATUS_OK);
}

// The encoding is told as expat tells it: by the byte-order mark, by the zero byte beside
// the first '<', or by the declaration (which the handler reads).
void Parser::Begin(const char* bytes, int32_t length) {
  text = bytes;
  textLength = length;
  encoding = Encoding::kUtf8;
  if (length < 2) return;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  if ((first == 0xFF && second == 0xFE) || (first == '<' && second == 0))
    encoding = Encoding::kUtf16LE;
  else if ((first == 0xFE && second == 0xFF) || (first == 0 && second == '<'))
    encoding = Encoding::kUtf16BE;
}

bool Parser::Finish(bool parsed) {
  text = nullptr;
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
  static_cast<Parser*>(self)->checking = true;
  return XML_STATUS_OK;
}

void XMLCALL Parser::OnEntityDecl(void* self, const XML_Char* name, int parameterEntity,
                                  const XML_Char* value, int length, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
  if (parameterEntity) return;
  auto* p = static_cast<Parser*>(self);
  p->guard.Run([&] { p->references.Declare(name, value, static_cast<size_t>(length)); });
}

void XMLCALL Parser::OnAttlistDecl(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char* defaultValue, int) {
  auto* p = static_cast<Parser*>(self);
  if (p->checking && defaultValue != nullptr) p->DefaultValueResolves();
}

void XMLCALL Parser::OnXmlDecl(void* self, const XML_Char*, const XML_Char* declared, int) {
  auto* p = static_cast<Parser*>(self);
  if (p->encoding == Encoding::kUtf8 && declared != nullptr && IsLatin1Name(declared))
    p->encoding = Encoding::kLatin1;
}

void XMLCALL Parser::OnSkippedEntity(void* self, const XML_Char*, int parameterEntity) {
  if (!parameterEntity) static_cast<Parser*>(self)->StopUnresolved();
}

bool Parser::CurrentEventResolves() {
  return Resolves(XML_GetCurrentByteIndex(parser.get()), XML_GetCurrentByteCount(parser.get()));
}

// expat points at a default value without giving its length: the literal ends at the
// next of its own quote, which it cannot hold.
bool Parser::DefaultValueResolves() {
  const XML_Index at = XML_GetCurrentByteIndex(parser.get());
  if (text == nullptr || at < 0 || at >= textLength) return true;
  const int width = encoding == Encoding::kUtf16LE || encoding == Encoding::kUtf16BE ? 2 : 1;
  const auto unit = [&](XML_Index i) -> unsigned {
    const unsigned first = static_cast<unsigned char>(text[i]);
    if (width == 1) return first;
    const unsigned second = static_cast<unsigned char>(text[i + 1]);
    return encoding == Encoding::kUtf16BE ? (first << 8U) | second : (second << 8U) | first;
  };
  if (at + width > textLength) return true;
  const unsigned quote = unit(at);
  for (XML_Index i = at + width; i + width <= textLength; i += width)
    if (unit(i) == quote) return Resolves(at, static_cast<int>(i + width - at));
  return true;
}

bool Parser::Resolves(XML_Index at, int count) {
  if (unresolvedLine != 0 || guard.Failed()) return false;
  // Outside the text (no event to point at) there is nothing to look at.
  if (text == nullptr || at < 0 || count <= 0 || at > textLength - count) return true;
  bool resolves = true;
  guard.Run([&] {
    // The event is the markup itself, or inside an entity's replacement text the
    // reference to the entity, which stands for all of that text.
    const char* markup = text + at;
    const auto size = static_cast<size_t>(count);
    switch (encoding) {
      case Encoding::kUtf8: resolves = references.Resolve(std::string_view(markup, size)); break;
      case Encoding::kLatin1: resolves = references.Resolve(Latin1ToUtf8(markup, size)); break;
      case Encoding::kUtf16LE:
        resolves = references.Resolve(Utf16ToUtf8(markup, size, false));
        break;
      case Encoding::kUtf16BE:
        resolves = references.Resolve(Utf16ToUtf8(markup, size, true));
        break;
    }
  });
  if (!resolves) StopUnresolved();
  return resolves && !guard.Failed();
}

void Parser::StopUnresolved() {
  if (unresolvedLine != 0) return;
  unresolvedLine = static_cast<int>(XML_GetCurrentLineNumber(parser.get()));
  XML_StopParser(parser.get(), XML_FALSE);
}

}} // namespace zelk::xml
