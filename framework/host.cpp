#include <zelk/host.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <typeinfo>
#include <utility>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <zelk/architecture.h>
#include <zelk/component.h>
#include <zelk/data.h>
#include <zelk/description.h>
#include <zelk/exception.h>
#include <zelk/factory.h>
#include <zelk/services/execute.h>
#include <zelk/taxonomy.h>

#include "extensions/dynamic_library.h"
#include "extensions/host_platform.h"
#include "extensions/input_file.h"
#include "extensions/shortened.h"

namespace zelk {

namespace {

using Cause = HostError::Cause;

// What came out of a call into module code, copied into text of the host's own while
// the handler still runs, so that the module's exception object is gone once the
// handler is left.
struct Caught {
  bool failed = false;
  Cause cause = Cause::kOther;
  std::string message, file, line, type;
};

std::string Demangled(const char* name) {
#if defined(__GNUC__)
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (readable != nullptr) {
    std::string text(readable);
    std::free(readable);
    return text;
  }
#endif
  return name;
}

// The type of the exception being handled, when the run-time can tell.
std::string CurrentExceptionType() {
#if defined(__GNUC__)
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type != nullptr) return Demangled(type->name());
#endif
  return "";
}

template <typename Call> Caught Guard(Call&& call) {
  Caught caught;
  try {
    call();
  } catch (const Exception& e) {
    caught = Caught{true, Cause::kFramework, e.message, e.file, e.line, ""};
  } catch (const std::exception& e) {
    caught = Caught{true, Cause::kStandard, e.what(), "", "", Demangled(typeid(e).name())};
  } catch (...) {
    const std::string type = CurrentExceptionType();
    caught = Caught{true,
                    Cause::kOther,
                    type.empty() ? "an exception of unknown type" : "an exception of type " + type,
                    "",
                    "",
                    type};
  }
  return caught;
}

// Messages longer than this are shortened: a message may quote a value of any length.
constexpr std::size_t kLongestMessage = 400;

// The failure in words, shortened.
std::string Detail(Cause cause, const std::string& message, const std::string& file,
                   const std::string& line, const std::string& input) {
  const std::string text = Shortened(message, kLongestMessage);
  // An XML parsing error counts the lines of the text that `input` holds.
  if (cause == Cause::kFramework && file == "<string>" && !input.empty())
    return input + ":" + line + ": " + text;
  const std::string located = cause == Cause::kFramework ? file + "(" + line + "): " + text : text;
  return input.empty() ? located : input + ": " + located;
}

std::string Describe(const std::string& library, const std::string& module,
                     const std::string& operation, const std::string& detail) {
  std::string text;
  if (!module.empty()) text += module;
  if (!library.empty()) text += (text.empty() ? "" : " from ") + library;
  if (!text.empty()) text += ": ";
  if (!operation.empty()) text += operation + " failed: ";
  return text + detail;
}

std::string WithSeparator(const std::string& directory) {
  if (directory.empty()) return directory;
  const char last = directory.back();
#ifdef _WIN32
  if (last == '/' || last == '\\') return directory;
#else
  if (last == '/') return directory;
#endif
  return directory + "/";
}

} // namespace

HostError::HostError(std::string library, std::string module, std::string operation, Cause cause,
                     std::string message, std::string file, std::string line, std::string type,
                     std::string advice, std::string input)
    : std::runtime_error(
          Describe(library, module, operation, Detail(cause, message, file, line, input)) +
          (advice.empty() ? "" : " " + advice)),
      library(std::move(library)),
      module(std::move(module)),
      operation(std::move(operation)),
      cause(cause),
      message(std::move(message)),
      file(std::move(file)),
      line(std::move(line)),
      type(std::move(type)),
      advice(std::move(advice)),
      input(std::move(input)) {}

namespace {

HostError Raise(const HostedComponent& hosted, const std::string& operation, const Caught& c) {
  return HostError(hosted.GetLibrary(), hosted.GetModule(), operation, c.cause, c.message, c.file,
                   c.line, c.type);
}

HostError Found(const HostedComponent& hosted, const std::string& operation,
                const std::string& message) {
  return HostError(hosted.GetLibrary(), hosted.GetModule(), operation, Cause::kHost, message);
}

} // namespace

DllFactory& ServeLibrary(const std::string& library, const std::string& module) {
  Factory& registry = Factory::Registry();
  auto found = registry.modules.find(module);
  if (found != registry.modules.end() && found->second != nullptr) {
    auto* existing = dynamic_cast<DllFactory*>(found->second);
    if (existing != nullptr && existing->GetFileName() == library) return *existing;
    // An idle library factory may go; anything else may still own live components.
    if (existing == nullptr)
      throw HostError(library, module, "ServeLibrary", Cause::kHost,
                      "the module is already served by a factory of another kind");
    if (existing->GetUseCount() != 0)
      throw HostError(library, module, "ServeLibrary", Cause::kHost,
                      "the module is already served from " + existing->GetFileName() +
                          ", whose components are alive");
    registry.modules.erase(found);
    delete existing;
  }
  return *new DllFactory(library, module); // registers itself; the registry owns it
}

namespace {

std::string Joined(const std::vector<std::string>& names, const char* conjunction) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : conjunction) + names[i];
  return text;
}

// Why a library did not serve, in the loader's words, and what to do about it; empty when
// the library itself loaded.
std::string LoaderAdvice(const std::string& library, const DllFactory& factory) {
  if (factory.IsLoaded()) return "";
  const LoaderFailure& failure = LastLoaderFailure();
  const std::string says =
      failure.reason.empty() ? "" : " (the loader says: " + failure.reason + ")";
  if (!failure.missing.empty())
    return "The library lacks " + Joined(failure.missing, " and ") + says +
           ": a component module defines both entry points with ZELK_COMPONENT_MODULE(YourClass)"
           " and is linked with zelk_add_component_module.";
  std::error_code error;
  if (!LoaderSearches(library) && std::filesystem::is_regular_file(library, error))
    return library + " is not a library this system can load: " + failure.reason +
           ". Build it as a component module for this system, with the ZELK SDK's"
           " zelk_add_component_module.";
  std::string advice = "The loader says: " + failure.reason + ".";
  if (LoaderSearches(library))
    advice += " A name without a directory is looked for on the loader's search path only;"
              " give the library's path (./" +
              library + " in the working directory).";
  else if (!std::filesystem::exists(library, error))
    advice += " Check the library's path.";
  return advice; // else the loader said what the file is instead
}

} // namespace

HostedComponent::HostedComponent(const std::string& library, const std::string& module)
    : library(library), module(module), factory(ServeLibrary(library, module)) {
  const Caught caught = Guard([&] { component = Factory::Create(module); });
  if (caught.failed)
    throw HostError(library, module, "Factory::Create", caught.cause, caught.message, caught.file,
                    caught.line, caught.type, LoaderAdvice(library, factory));
}

HostedComponent::~HostedComponent() {
  try {
    Shutdown();
  } catch (const HostError& e) {
    Warning(e.what());
  } catch (...) {
    // Nothing more can be said without memory to say it in.
  }
}

namespace {

// Whether loading `description` gives the very parsing error `e` reports.
bool ParsesWithTheSameError(const std::string& description, const HostError& e) {
  try {
    const DataNode root(description);
  } catch (const Exception& again) {
    return again.file == e.file && again.line == e.line && again.message == e.message;
  }
  return false;
}

// The first "update" element of `description` whose period is no number: its scope and
// its text.
bool FindBadPeriod(const std::string& description, const std::string& self, std::string& scope,
                   std::string& period) {
  struct Finder : DescriptionVisitor {
    void OnComponent(const std::string&, const std::string&, const std::string&) override {}
    void OnInterface(const std::string&, const std::string&, const std::string&,
                     const std::string&) override {}
    void OnUpdate(const std::string&, const std::string&, int32_t) override {}
    void OnBadPeriod(const std::string& where, const std::string& text) override {
      found = true;
      scope = where;
      period = text;
    }
    bool found = false;
    std::string scope, period;
  } finder;
  try {
    const DataNode root(description);
    std::string name = root.Lookup("name");
    WalkDescription(root, name.empty() ? self : name, finder);
  } catch (...) {
    // The walk ends at the bad period, or the file does not load as it did.
  }
  scope = finder.scope;
  period = finder.period;
  return finder.found;
}

// A failure of Init with the description file named in front of it, where the failure
// is the description's: the parsing error that the file gives again, a poll period that
// is no number, or a failure of the framework's own units while the description was
// read and wired.  A file that the data loader could not open gets the system's reason.
// A component's own exception, or one that the file does not explain, stays as it is.
HostError WithDescriptionNamed(const HostError& e, const std::string& description,
                               const std::string& self) {
  const bool readingOrWiring =
      e.file == "architecture" || e.file == "factory" || e.file == "component";
  if (e.cause == Cause::kFramework &&
      (readingOrWiring || (e.file == "<string>" && ParsesWithTheSameError(description, e))))
    return HostError(e.library, e.module, e.operation, e.cause, e.message, e.file, e.line, e.type,
                     e.advice, description);
  // The data loader's words for a file that cannot be opened, with the system's reason.
  static const std::string kNoSuchFile = "There is no such file ";
  if (e.cause == Cause::kFramework && e.file == "data" && e.advice.empty() &&
      e.message.rfind(kNoSuchFile, 0) == 0) {
    const files::FileResult opened = files::InputFile().Open(e.message.substr(kNoSuchFile.size()));
    if (opened.status == files::FileStatus::kCannotOpen && opened.error != 0)
      return HostError(e.library, e.module, e.operation, e.cause, e.message, e.file, e.line, e.type,
                       "(" + files::SystemReason(opened.error) + ")", e.input);
  }
  std::string scope, period;
  if (e.cause == Cause::kStandard && e.type.find("bad_lexical_cast") != std::string::npos &&
      FindBadPeriod(description, self, scope, period))
    return HostError(e.library, e.module, e.operation, e.cause,
                     "component '" + Shortened(scope) + "' has the poll period '" +
                         Shortened(period) + "', which is no number (" + e.message + ")",
                     "", "", e.type, e.advice, description);
  return e;
}

} // namespace

void HostedComponent::Init(const std::string& directory, Architecture* parent) {
  DataNode data;
  if (!directory.empty()) data.children.emplace_back("directory", WithSeparator(directory));
  try {
    Init(data, parent);
  } catch (const HostError& e) {
    std::string self = component != nullptr ? component->GetName() : module;
    throw WithDescriptionNamed(e, WithSeparator(directory) + "Architecture.xml", self);
  }
}

void HostedComponent::Init(const DataNode& data, Architecture* parent) {
  if (component == nullptr) throw Found(*this, "Init(data, parent)", "the component is gone");
  initialised = true; // whatever Init registers before a failure, Done(data) hands back
  const Caught caught = Guard([&] { component->Init(data, parent); });
  if (caught.failed) throw Raise(*this, "Init(data, parent)", caught);
}

void HostedComponent::Load(const DataNode& data) {
  if (component == nullptr) throw Found(*this, "Load(data)", "the component is gone");
  const Caught caught = Guard([&] { component->Load(data); });
  if (caught.failed) throw Raise(*this, "Load(data)", caught);
}

std::vector<std::string> HostedComponent::Import(const std::vector<Offer>& offers) {
  if (component == nullptr) throw Found(*this, "Import", "the component is gone");
  std::vector<std::string> refused;
  std::string required;
  for (const Offer& offer : offers) {
    bool accepted = false;
    const Caught caught = Guard([&] { accepted = component->Import(offer.name, offer.interface); });
    if (caught.failed) throw Raise(*this, "Import(\"" + offer.name + "\")", caught);
    if (accepted) continue;
    refused.push_back(offer.name);
    if (offer.required)
      required += (required.empty() ? "'" : ", '") + offer.name + "'";
    else if (!offer.quiet)
      Warning(module + " refused the '" + offer.name + "' interface and runs without it.");
  }
  if (!required.empty())
    throw Found(*this, "Import", "refused " + required + ", which the host cannot do without");
  return refused;
}

services::iExecute& HostedComponent::ExportExecute() {
  static const char* const kOperation = "Export(\"Execute\")";
  if (component == nullptr) throw Found(*this, kOperation, "the component is gone");
  if (execute != nullptr) return *execute;
  Interface* made = nullptr;
  const Caught caught = Guard([&] { made = component->Export("Execute"); });
  if (caught.failed) throw Raise(*this, kOperation, caught);
  if (made == nullptr) throw Found(*this, kOperation, "the component exports no 'Execute'");
  executeObject = made; // released at shut-down, whatever it is
  execute = dynamic_cast<services::iExecute*>(made);
  if (execute == nullptr)
    throw Found(*this, kOperation, "its 'Execute' is no zelk::services::iExecute");
  return *execute;
}

void HostedComponent::Tick() {
  if (execute == nullptr) throw Found(*this, "Execute()", "no 'Execute' has been exported");
  const Caught caught = Guard([&] { execute->Execute(); });
  if (caught.failed) throw Raise(*this, "Execute()", caught);
}

void HostedComponent::Shutdown() {
  if (component == nullptr) return;
  Caught first;
  std::string failedAt;
  const auto note = [&](const char* operation, const Caught& caught) {
    if (!caught.failed || first.failed) return;
    first = caught;
    failedAt = operation;
  };
  if (initialised) note("Done(data)", Guard([&] { component->Done(saved); }));
  initialised = false;
  // The Execute object's code lives in the library that the last delete unloads.
  Interface* made = std::exchange(executeObject, nullptr);
  execute = nullptr;
  if (made != nullptr) note("Release()", Guard([&] { made->Release(); }));
  Component* gone = std::exchange(component, nullptr);
  note("Factory::Delete", Guard([&] { Factory::Delete(gone); }));
  if (first.failed) throw Raise(*this, failedAt, first);
}

void EnterDataDirectory(const std::string& directory) {
  const std::string reason = ChangeDirectory(directory);
  if (!reason.empty())
    throw HostError("", "", "", Cause::kHost, "cannot change into " + directory + ": " + reason);
  static const char* const kTaxonomy = "zelk/Entity.xml";
  if (entityTaxonomy.Load(kTaxonomy)) return;
  // The taxonomy says nothing of a file that it cannot open; the system's reason, where
  // it gives one, says why.  (Anything else it has said itself.)
  const files::FileResult opened = files::InputFile().Open(kTaxonomy);
  const std::string why = opened.status == files::FileStatus::kCannotOpen && opened.error != 0
                              ? ": " + files::SystemReason(opened.error)
                              : std::string();
  throw HostError("", "", "", Cause::kHost,
                  WithSeparator(directory) + kTaxonomy + ": cannot read the entity taxonomy" + why);
}

std::string ProgramDirectory() {
  const std::string file = ProgramFile();
  if (file.empty()) return "./";
  return WithSeparator(std::filesystem::path(file).parent_path().string());
}

} // namespace zelk
