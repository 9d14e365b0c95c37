#include "xml_file.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace zelk { namespace xml {

ReadResult ReadWholeFile(const std::string& fileName, boost::scoped_array<char>& buffer,
                         int32_t& length) {
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) return ReadResult::kUnreadable;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return ReadResult::kUnreadable;
  if (fseeko(file, 0, SEEK_END) != 0) return ReadResult::kUnreadable;
  const off_t size = ftello(file);
  if (size < 0 || fseeko(file, 0, SEEK_SET) != 0) return ReadResult::kUnreadable;
  if (size > std::numeric_limits<int32_t>::max() - 1) return ReadResult::kTooLarge;
  const auto bytes = static_cast<size_t>(size);
  boost::scoped_array<char> data(new char[bytes + 1]);
  if (std::fread(data.get(), 1, bytes, file) != bytes) return ReadResult::kUnreadable;
  data[bytes] = '\0';
  buffer.swap(data);
  length = static_cast<int32_t>(size);
  return ReadResult::kRead;
}

std::string Trimmed(const char* begin, const char* end) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  return std::string(begin, end);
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

std::string Parser::ErrorMessage() const { return XML_ErrorString(XML_GetErrorCode(parser.get())); }

int Parser::ErrorLine() const { return static_cast<int>(XML_GetCurrentLineNumber(parser.get())); }

}} // namespace zelk::xml
