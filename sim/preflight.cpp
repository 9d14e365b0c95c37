#include "preflight.h"

#include <filesystem>
#include <system_error>

#include "framework/extensions/input_file.h"
#include "system/atomic_file.h"

namespace zelk { namespace sim {

namespace {

namespace fs = std::filesystem;

// Whether `a` and `b` name one file, by its identity on the disk (device and inode, or
// volume and file index on Windows): a symbolic link, a hard link and any spelling of
// the path lead to the same answer.  False when either does not exist.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (!fs::exists(a, error) || !fs::exists(b, error)) return false;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// Whether `a` and `b` spell one path once made absolute and their links followed, as far
// as they exist: for files that are not there yet.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code errorA, errorB;
  const fs::path pathA = fs::weakly_canonical(a, errorA), pathB = fs::weakly_canonical(b, errorB);
  return !errorA && !errorB && pathA == pathB;
}

std::string Reason(const std::error_code& error) { return error.message(); }

} // namespace

std::string NotABrainLibrary(const std::string& given) {
  zelk::files::InputFile file;
  const zelk::files::FileResult opened = file.Open(given);
  return opened.WrongKind() ? "--brain " + given + " is " + opened.Kind() + ", not a brain library"
                            : "";
}

std::vector<RunInput> RunInputs(const std::string& world, const std::string& data,
                                const std::vector<BrainSetup>& brains) {
  std::vector<RunInput> inputs;
  const auto add = [&inputs](const char* what, const std::string& path) {
    for (const RunInput& input : inputs)
      if (input.path == path) return;
    inputs.push_back({what, path});
  };
  if (!world.empty()) add("the world file", world);
  add("the entity taxonomy", (fs::path(data) / "zelk" / "Entity.xml").string());
  for (const BrainSetup& brain : brains) {
    add("the brain's library", brain.library);
    if (!brain.directory.empty()) {
      add("the brain's description", (fs::path(brain.directory) / "Architecture.xml").string());
      add("the brain's knowledge", (fs::path(brain.directory) / "Knowledge.xml").string());
    }
    if (!brain.profiler.empty()) add("the tick profiler's library", brain.profiler);
  }
  return inputs;
}

std::string RefuseResult(const std::string& result, const std::vector<RunInput>& inputs,
                         const std::vector<RunInput>& outputs) {
  std::vector<RunInput> files = inputs;
  files.insert(files.end(), outputs.begin(), outputs.end());
  for (const RunInput& input : files)
    if (SameFile(result, input.path) || SamePath(result, input.path))
      return "the result " + fs::path(result).lexically_normal().string() + " is " + input.what +
             " " + input.path + "; name another file with --result";
  return "";
}

std::string PrepareOutput(const std::string& path, const OutputFile& output,
                          const std::vector<RunInput>& inputs,
                          const std::vector<std::string>& others) {
  for (const RunInput& input : inputs)
    if (SameFile(path, input.path))
      return output.what + " " + path + " is " + input.what + " " + input.path +
             ", which the run reads; name another file with " + output.option;
  std::error_code error;
  for (const std::string& other : others)
    if (SameFile(path, other) || SamePath(path, other))
      return output.what + " " + path + " is also another of the run's outputs; name another " +
             "file with " + output.option;
  if (fs::is_directory(path, error))
    return "cannot write " + output.what + " to " + path + ": it is a directory";
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error)
      return "cannot make " + output.what + "'s folder " + folder.string() + ": " + Reason(error);
  }
  // The write's own first step, undone when the probe goes out of scope.
  AtomicFile probe(path);
  if (!probe.Open()) return "cannot write " + output.what + " to " + path + ": " + probe.Error();
  return "";
}

std::string PrepareReplay(const std::string& replay, const std::vector<RunInput>& inputs) {
  return PrepareOutput(replay, {"the replay", "--replay"}, inputs);
}

}} // namespace zelk::sim
