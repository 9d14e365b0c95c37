// The interface through which a component is driven: one Execute() per tick.
#pragma once

namespace zelk { namespace services {

class iExecute {
public:
  static constexpr int kVersion = 1;

  // Slot 0: one tick.
  virtual void Execute() = 0;

protected:
  ~iExecute() = default;
};

}} // namespace zelk::services
