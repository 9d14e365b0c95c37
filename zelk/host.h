// The host's side of a component's life.
//
// A HostedComponent drives one component of a component library through its whole life,
// in the one order that is safe:
//
//   zelk::HostedComponent brain("/opt/mine/libmine.so", "Mine"); // create
//   brain.Init("/opt/mine/data/", &parent);                     // Init(data, parent)
//   brain.Import({{"motion", &motion}, {"debug", &debug}});      // refusals: warnings
//   brain.ExportExecute();                                      // Export("Execute")
//   for (int t = 0; t < ticks; ++t) brain.Tick();               // Execute()
//   brain.Shutdown(); // Done(data), Release() of Execute, delete through the factory
//
// The destructor shuts down whatever is still running, so an early return or an
// exception anywhere still hands everything back and unloads the library.
//
// Whatever the module's code throws (a zelk::Exception, a standard exception, anything
// else) is copied into a HostError that names the library, the module and the
// operation, and raised only once the handler has been left: an exception object made
// by the module's code never outlives the module.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <zelk/data.h>

namespace zelk {

class Architecture;
class Component;
class DllFactory;
class Interface;

namespace services {
class iExecute;
} // namespace services

// One failure of a hosted component's life, or of the host's own set-up.
class HostError : public std::runtime_error {
public:
  enum class Cause {
    kFramework, // a zelk::Exception: `file` and `line` are its own
    kStandard,  // a standard exception: `message` is its what(), `type` its class
    kOther,     // something that is no standard exception: `type` names it when known
    kHost,      // what the host found itself: a required interface refused, no Execute
  };

  HostError(std::string library, std::string module, std::string operation, Cause cause,
            std::string message, std::string file = "", std::string line = "",
            std::string type = "", std::string advice = "", std::string input = "");

  std::string library;   // the library file as the host named it; may be empty
  std::string module;    // the module name; may be empty
  std::string operation; // "Factory::Create", "Init(data, parent)", "Execute()", ...
  Cause cause;
  std::string message;
  std::string file; // of a zelk::Exception
  std::string line; // of a zelk::Exception, decimal text
  std::string type; // of a standard or other exception, when known
  // What the system said and what to do, when the host can tell (a library that would
  // not load or lacks an entry point); what() ends with it.
  std::string advice;
  // The file that the component was loading when it failed, when the host can tell (the
  // description that Init(directory, parent) names); what() names it in front of the
  // failure, with the line of an XML parsing error.
  std::string input;
};

// One interface offered to a hosted component under the name it imports it by.  The
// host keeps ownership of the interface object, which must outlive the component.
struct Offer {
  std::string name;
  Interface* interface = nullptr;
  bool required = false; // the host cannot do without it
  // An optional service that most components pass over: a refusal says nothing.
  bool quiet = false;
};

class HostedComponent {
public:
  // Serves `module` from `library` (see ServeLibrary) and creates the component, which
  // loads the library.  Throws HostError (operation "Factory::Create"), whose advice
  // gives the loader's own reason when the library would not load.
  HostedComponent(const std::string& library, const std::string& module);
  // Shuts down what is still running; a failure is reported as a Warning line.
  ~HostedComponent();
  HostedComponent(const HostedComponent&) = delete;
  HostedComponent& operator=(const HostedComponent&) = delete;

  // Init(data, parent) with a node whose "directory" names where the component's
  // Architecture.xml and Knowledge.xml lie; a separator is added when it ends without
  // one, and an empty directory leaves both names relative to the working directory.
  void Init(const std::string& directory, Architecture* parent);
  // Init(data, parent) with a configuration node of the host's own.
  void Init(const DataNode& data, Architecture* parent);

  // Load(data): hands the component a node to take its state from, such as what an
  // earlier version of it saved in Done(data) (a host that swaps in a rebuilt library).
  void Load(const DataNode& data);

  // Offers each interface in turn.  A refusal is a Warning line naming the interface,
  // and the names refused come back in order; a required one refused is a HostError
  // once every offer has been made.
  std::vector<std::string> Import(const std::vector<Offer>& offers);

  // Export("Execute") and its conversion to iExecute; a HostError when the component
  // gives none that is usable.  The host holds the object and releases it at shut-down.
  services::iExecute& ExportExecute();
  // One tick: Execute() on the exported interface.
  void Tick();

  // Done(data) when Init was called (even when it failed), Release() of the Execute
  // object, then the component deleted through its factory, which unloads the library
  // with its last component.  Every step runs whatever the earlier ones did; the first
  // failure is raised as a HostError once all of them have run.  Does nothing the
  // second time.
  void Shutdown();

  // The component itself, for what the host calls beyond its life; null after Shutdown.
  Component* Get() const { return component; }
  services::iExecute* GetExecute() const { return execute; }
  DllFactory& GetFactory() const { return factory; }
  const std::string& GetLibrary() const { return library; }
  const std::string& GetModule() const { return module; }
  // What the component saved in Done(data).
  const DataNode& Saved() const { return saved; }

private:
  std::string library;
  std::string module;
  DllFactory& factory;
  Component* component = nullptr;
  bool initialised = false;
  Interface* executeObject = nullptr;
  services::iExecute* execute = nullptr;
  DataNode saved;
};

// The DllFactory that serves `module` from `library` in this program's registry: the one
// registered already for that library file, or a new one, which the registry owns.  An
// idle DllFactory for another file is replaced and deleted; a HostError when another
// factory serves the module and cannot be replaced safely.  Nothing is loaded yet.
DllFactory& ServeLibrary(const std::string& library, const std::string& module);

// Makes `directory` the working directory and reloads this program's entity taxonomy
// from its "zelk/Entity.xml", so that this program numbers entity kinds as every module
// loaded from then on does.  Throws HostError when the directory cannot be entered or
// the taxonomy cannot be read.
void EnterDataDirectory(const std::string& directory);

// The directory of the running program, with a trailing separator; "./" when the
// system cannot tell.
std::string ProgramDirectory();
// The running program's file, as the system names it; empty when it cannot tell.
std::string ProgramFile();

} // namespace zelk
