/*
 * Turns a library that has been rebuilt into a copy the run can swap in. At a tick boundary Due
 * asks each brain's watch, has PrivateCopy duplicate the library into the run's folder and
 * WhyNotLoadable test that copy, and returns those that pass; a refusal goes to the listener and
 * the brain keeps its present copy. The caller makes the swap and calls Ran, after which CopyOf
 * names the new copy. LoadHandover and SaveHandover carry a worker's starting state through a
 * file.
 */
#include "run/brain_reload.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/smart_ptr/scoped_array.hpp>

#include "framework/extensions/dynamic_library.h"
#include "framework/extensions/input_file.h"
#include "run/frame_stream.h"
#include "system/atomic_file.h"

namespace zelk { namespace sim {

namespace {

namespace fs = std::filesystem;

// The library file and the description files of every animat's directory that runs it.
std::vector<std::string> FilesOf(const std::string& library,
                                 const std::vector<BrainSetup>& setups) {
  std::vector<std::string> files{library};
  for (const BrainSetup& setup : setups) {
    // Libraries are matched by their exact text, so a setup that spells the same path differently
    // adds no description files.
    if (setup.library != library || setup.directory.empty()) continue;
    for (const char* name : {"Architecture.xml", "Knowledge.xml"}) {
      const std::string file = (fs::path(setup.directory) / name).string();
      // Animats may share a directory; its files are listed once.
      if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
  }
  return files;
}

// The line of a new version that was not taken.
std::string Refusal(const char* what, const std::string& library, const char* why,
                    const std::string& reason) {
  std::string line(what);
  line.append(library).append(why).append(reason).append("; the running version goes on");
  return line;
}

} // namespace

// The order of `handed` is kept, because Change::brain, Brain and Ran all use the index.
// `nextLook` starts at the present, so the first Due looks at once.
BrainReload::BrainReload(const std::vector<HandedBrain>& handed,
                         const std::vector<BrainSetup>& setups, std::string folder,
                         SwapListener& listener, FileWatch::Form form)
    : folder(std::move(folder)), listener(listener), nextLook(Clock::now()) {
  for (const HandedBrain& brain : handed)
    brains.push_back(
        {brain, std::make_unique<FileWatch>(FilesOf(brain.watched, setups), kSettle, form)});
}

std::string BrainReload::CopyOf(const std::string& watched) const {
  for (const Watched& w : brains)
    if (w.handed.watched == watched) return w.handed.copy;
  return watched;
}

std::vector<BrainReload::Change> BrainReload::Due(long tick) {
  std::vector<Change> changes;
  const Clock::time_point now = Clock::now();
  // One time limit serves all the brains: with ticks 5 ms apart, about one boundary in four gets
  // past this line.
  if (now < nextLook) return changes;
  nextLook = now + kReloadLook;
  for (std::size_t i = 0; i < brains.size(); ++i) {
    const std::string& library = brains[i].handed.watched;
    if (!brains[i].watch->Settled()) continue;
    std::string reason;
    // The copy is what gets tested, so the loader never opens the file that the build writes.
    const std::string copy = PrivateCopy(library, folder, reason);
    if (copy.empty()) {
      listener.Kept(tick, Refusal("cannot take the new version of ", library, ": ", reason));
      continue;
    }
    const std::string why = WhyNotLoadable(copy);
    if (!why.empty()) {
      std::error_code ignored;
      // A copy that cannot be removed is just left in the folder; it must not stop the run.
      fs::remove(copy, ignored);
      listener.Kept(tick, Refusal("the new version of ", library, " does not load: ", why));
      continue;
    }
    changes.push_back({i, copy});
  }
  return changes;
}

Handover LoadHandover(const std::string& path) {
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  const files::FileResult read = files::ReadWholeFile(path, buffer, length);
  if (!read.Ok()) throw std::runtime_error(path + ": " + read.Describe());
  try {
    return GetHandover(std::string(buffer.get(), static_cast<std::size_t>(length)));
  } catch (const StreamError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

std::string SaveHandover(const std::string& path, const Handover& handover) {
  const std::string failed = WriteFileAtomically(path, PutHandover(handover));
  return failed.empty() ? failed : "cannot write " + path + ": " + failed;
}

// For "quorl.so" a copy is named like "quorl-0012ab9f.so". The tag takes nine characters and its
// terminator, which fits the 16 bytes.
std::string PrivateCopy(const std::string& library, const std::string& folder,
                        std::string& reason) {
  const fs::path source(library);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "-%08x", static_cast<unsigned>(random()));
    const fs::path copy =
        fs::path(folder) / (source.stem().string() + tag + source.extension().string());
    std::error_code error;
    // Without an overwrite option an existing target is an error, so a copy already in use is
    // never written over.
    if (fs::copy_file(source, copy, fs::copy_options::none, error)) return copy.string();
    if (fs::exists(copy)) continue; // that name was taken: another
    reason = error.message();
    return "";
  }
  reason = "no free name in " + folder;
  return "";
}

std::string WhyNotLoadable(const std::string& file) {
  void* library = LoadDynamicLibrary(file);
  if (library == nullptr) {
    const std::string& said = LastLoaderFailure().reason;
    return said.empty() ? "the system's loader refuses it" : said;
  }
  // Only the yes or no is kept, since the symbol's address means nothing once the library is
  // freed.
  const bool creates = FindSymbol(library, "CreateComponent_Debug") != nullptr;
  FreeDynamicLibrary(library);
  return creates ? "" : "it has no CreateComponent_Debug entry point";
}

}} // namespace zelk::sim
