// Loading a 20 MB description into a DataNode tree, beside reading the same bytes and
// parsing them with expat alone (and, for reference, two lenient DOM parsers).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <zelk/data.h>

namespace {

// Nested elements with 2 to 4 attributes each and a CDATA section on every fifth one.
std::string MakeDescription(size_t targetBytes) {
  std::string xml = "<?xml version='1.0'?>\n<architecture name='bench'>\n";
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  size_t n = 0;
  while (xml.size() < targetBytes) {
    const int depth = 1 + next() % 4;
    for (int d = 0; d < depth; ++d, ++n) {
      xml += "<component name='c" + std::to_string(n) + "' type='module" +
             std::to_string(next() % 50) + "'";
      const int extra = next() % 3;
      for (int a = 0; a < extra; ++a)
        xml += " key" + std::to_string(a) + "=' v" + std::to_string(next()) + " '";
      xml += ">";
      if (n % 5 == 0) xml += "<![CDATA[some knowledge " + std::to_string(n) + "]]>";
    }
    xml += "<update period='0.5'/>";
    for (int d = 0; d < depth; ++d) xml += "</component>\n";
  }
  xml += "</architecture>\n";
  return xml;
}

const std::string& DescriptionFile() {
  static const std::string path = [] {
    const std::string file =
        (std::filesystem::temp_directory_path() / "zelk-bench-data.xml").string();
    std::ofstream(file, std::ios::binary) << MakeDescription(20u << 20);
    return file;
  }();
  return path;
}

// One seek to measure, one allocation, one read: what the loader does before parsing.
std::vector<char> ReadAll(const std::string& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  std::fseek(in, 0, SEEK_END);
  std::vector<char> bytes(static_cast<size_t>(std::ftell(in)));
  std::fseek(in, 0, SEEK_SET);
  if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
  std::fclose(in);
  return bytes;
}

void BM_ReadFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(DescriptionFile()));
}

void BM_ExpatBareParse(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile());
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (XML_Parse(parser, bytes.data(), int(bytes.size()), XML_TRUE) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
}

void BM_DataNodeLoadAndDestroy(benchmark::State& state) {
  for (auto _ : state) {
    DataNode root(DescriptionFile());
    benchmark::DoNotOptimize(root.children.data());
  }
}

void BM_DataNodeDestroyOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto* root = new DataNode(DescriptionFile());
    state.ResumeTiming();
    delete root;
  }
}

void BM_PugixmlLoadBuffer(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile());
  for (auto _ : state) {
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
  }
}

void BM_Tinyxml2Parse(benchmark::State& state) {
  const std::vector<char> bytes = ReadAll(DescriptionFile());
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    benchmark::DoNotOptimize(doc.Parse(bytes.data(), bytes.size()));
  }
}

} // namespace

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataNodeLoadAndDestroy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataNodeDestroyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlLoadBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2Parse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
