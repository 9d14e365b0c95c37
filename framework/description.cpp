#include <zelk/description.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include <zelk/data.h>

namespace zelk {

int32_t PollInterval(float period) {
  const double ticks = std::trunc(static_cast<double>(period) * 10.0);
  if (!(ticks >= 1.0)) return 1;
  if (ticks >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ticks);
}

void DescriptionVisitor::OnBadPeriod(const std::string&, const std::string&) {}

void WalkDescription(const DataNode& node, const std::string& scope, DescriptionVisitor& visitor) {
  struct Frame {
    const DataNode* node;
    std::size_t next;
    std::string scope;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&node, 0, scope});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const DataNode& child = frame.node->children[frame.next++];
    // `frame` and `current` dangle once something is pushed: each branch below reads
    // them only before its push.
    const std::string& current = frame.scope;

    std::string name = child.Lookup("name");
    const std::string type = child.Lookup("type");
    if (name.empty()) name = type;
    const std::string tag = child.FirstValue();

    if (tag == "component") {
      visitor.OnComponent(current, name, type);
      stack.push_back(Frame{&child, 0, std::move(name)});
    } else if (tag == "import" || tag == "scope") {
      std::string inherited = current;
      stack.push_back(Frame{&child, 0, std::move(inherited)});
    } else if (tag == "interface") {
      visitor.OnInterface(current, name, type, child.Lookup("source"));
    } else if (tag == "update") {
      const std::string period = child.Lookup("period");
      float value = 0;
      try {
        value = boost::lexical_cast<float>(period);
      } catch (const boost::bad_lexical_cast&) {
        visitor.OnBadPeriod(current, period);
        throw;
      }
      visitor.OnUpdate(current, period, PollInterval(value));
    }
  }
}

} // namespace zelk
