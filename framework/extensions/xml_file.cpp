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

} // namespace

Parser::Parser() : parser(XML_ParserCreate(nullptr), &XML_ParserFree) {
  if (!parser) throw std::bad_alloc();
  XML_SetExternalEntityRefHandler(parser.get(), &RefuseExternalEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
}

bool Parser::Parse(const char* text, int32_t length) {
  return XML_Parse(parser.get(), text, length, XML_TRUE) == XML_STATUS_OK;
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
  return XML_ParseBuffer(parser.get(), fileLength, XML_TRUE) == XML_STATUS_OK;
}

std::string Parser::ErrorMessage() const { return XML_ErrorString(XML_GetErrorCode(parser.get())); }

int Parser::ErrorLine() const { return static_cast<int>(XML_GetCurrentLineNumber(parser.get())); }

}} // namespace zelk::xml
