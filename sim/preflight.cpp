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

std::string Reason(const std::error_code& error) { return error.message(); }

} // namespace

std::string NotABrainLibrary(const std::string& given) {
  zelk::files::InputFile file;
  const zelk::files::FileResult opened = file.Open(given);
  return opened.WrongKind() ? "--brain " + given + " is " + opened.Kind() + ", not a brain library"
                            : "";
}

std::vector<RunInput> RunInputs(const std::string& world, const std::string& data,
                                const BrainSetup& brain) {
  std::vector<RunInput> inputs;
  if (!world.empty()) inputs.push_back({"the world file", world});
  inputs.push_back({"the entity taxonomy", (fs::path(data) / "zelk" / "Entity.xml").string()});
  inputs.push_back({"the brain's library", brain.library});
  if (!brain.directory.empty()) {
    inputs.push_back(
        {"the brain's description", (fs::path(brain.directory) / "Architecture.xml").string()});
    inputs.push_back(
        {"the brain's knowledge", (fs::path(brain.directory) / "Knowledge.xml").string()});
  }
  if (!brain.profiler.empty()) inputs.push_back({"the tick profiler's library", brain.profiler});
  return inputs;
}

std::string PrepareReplay(const std::string& replay, const std::vector<RunInput>& inputs) {
  for (const RunInput& input : inputs)
    if (SameFile(replay, input.path))
      return "the replay " + replay + " is " + input.what + " " + input.path +
             ", which the run reads; name another file with --replay";
  std::error_code error;
  if (fs::is_directory(replay, error))
    return "cannot write the replay to " + replay + ": it is a directory";
  const fs::path folder = fs::path(replay).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error) return "cannot make the replay's folder " + folder.string() + ": " + Reason(error);
  }
  // The write's own first step, undone when the probe goes out of scope.
  AtomicFile probe(replay);
  if (!probe.Open()) return "cannot write the replay to " + replay + ": " + probe.Error();
  return "";
}

}} // namespace zelk::sim
