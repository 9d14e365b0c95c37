// An architecture inside a component library whose own factory registry stays empty:
// every component it asks for has to come from its parent.  Its "Execute" polls, as a
// brain's does.
#include <memory>

#include <zelk/architecture.h>
#include <zelk/module.h>
#include <zelk/services/execute.h>

namespace {

class InnerExecute : public zelk::Interface, public zelk::services::iExecute {
public:
  explicit InnerExecute(zelk::Architecture& owner) : zelk::Interface("Execute", 1), owner(owner) {}
  void Execute() override { owner.Poll(); }

private:
  zelk::Architecture& owner;
};

class InnerArchitecture : public zelk::Architecture {
public:
  InnerArchitecture() : zelk::Architecture("InnerArchitecture") {}

  zelk::Interface* Export(const std::string& name) override {
    if (name != "Execute") return nullptr;
    if (!execute) execute.reset(new InnerExecute(*this));
    return execute.get();
  }

private:
  std::unique_ptr<InnerExecute> execute;
};

} // namespace

ZELK_COMPONENT_MODULE(InnerArchitecture)
