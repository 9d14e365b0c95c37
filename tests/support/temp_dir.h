// A fresh directory under the system's temporary directory, removed with its contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

class TempDir {
public:
  TempDir() : path_(MakeUnique(std::filesystem::temp_directory_path() / "zelk-test-")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to the file `name` in this directory and returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

private:
  // A new directory whose name is `prefix` followed by six characters of its own.
  static std::filesystem::path MakeUnique(const std::filesystem::path& prefix) {
#ifdef _WIN32
    // No mkdtemp: names are tried until one is new (create_directory makes none twice).
    std::random_device seed;
    std::mt19937 random(seed());
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix.filename().string();
      for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
      const std::filesystem::path path = prefix.parent_path() / name;
      std::error_code error;
      if (std::filesystem::create_directory(path, error)) return path;
    }
    throw std::runtime_error("cannot make a temporary directory");
#else
    std::string pattern = prefix.string() + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
#endif
  }

  std::filesystem::path path_;
};
