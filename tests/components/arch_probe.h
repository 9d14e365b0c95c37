// What a test can ask of the child component in the architecture-library tests.
#pragma once

#include <string>

namespace arch_probe {

class iProbe {
public:
  virtual int Executes() const = 0;
  // "name<-interface" of the last accepted import, or empty text.
  virtual std::string LastImport() const = 0;

protected:
  ~iProbe() = default;
};

} // namespace arch_probe
