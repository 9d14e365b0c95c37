#include <zelk/description.h>

#include <cmath>
#include <limits>
#include <string_view>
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

void DescriptionVisitor::OnIgnored(const std::string&, const DataNode&) {}

namespace {

const std::string kNoText;

// DataNode::Lookup without its copies: the second value of the first child that has at
// least two values and whose first value is `key`, or the empty text.
const std::string& Find(const DataNode& node, std::string_view key) {
  for (const DataNode& child : node.children)
    if (child.values.size() >= 2 && std::string_view(child.values[0]) == key)
      return child.values[1];
  return kNoText;
}

enum class Tag { kOther, kComponent, kGroup, kInterface, kUpdate };

Tag TagOf(const DataNode& node) {
  if (node.values.empty()) return Tag::kOther;
  const std::string_view tag = node.values[0];
  if (tag == "component") return Tag::kComponent;
  if (tag == "import" || tag == "scope") return Tag::kGroup;
  if (tag == "interface") return Tag::kInterface;
  if (tag == "update") return Tag::kUpdate;
  return Tag::kOther;
}

// Tells apart, among one node's children in order, its element's attributes, which come
// first and hold exactly a name and a value, from its child elements.
class AttributesFirst {
public:
  bool IsAttribute(const DataNode& child) {
    attributes = attributes && child.values.size() == 2 && child.children.empty();
    return attributes;
  }

private:
  bool attributes = true;
};

// Reports the elements inside `node` (an "interface" or an "update"), which no rule reads.
void ReportInner(const DataNode& node, const std::string& scope, DescriptionVisitor& visitor) {
  AttributesFirst order;
  for (const DataNode& child : node.children)
    if (!order.IsAttribute(child)) visitor.OnIgnored(scope, child);
}

// The conversion of a period's text, remembered for the next one: descriptions repeat
// the same few periods, and the conversion goes through a stream.
class PeriodConversion {
public:
  float operator()(const std::string& period) {
    if (!known || period != text) {
      value = boost::lexical_cast<float>(period);
      text = period;
      known = true;
    }
    return value;
  }

private:
  bool known = false;
  std::string text;
  float value = 0;
};

} // namespace

void WalkDescription(const DataNode& node, const std::string& scope, DescriptionVisitor& visitor) {
  struct Frame {
    const DataNode* node;
    std::size_t next;
    std::string scope;
    AttributesFirst order;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&node, 0, scope, {}});
  PeriodConversion convert;

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const DataNode& child = frame.node->children[frame.next++];
    const Tag tag = TagOf(child);
    const bool attribute = frame.order.IsAttribute(child);
    // `frame` and `current` dangle once something is pushed: each branch below reads
    // them only before its push.
    const std::string& current = frame.scope;
    if (tag == Tag::kOther) { // attributes among them
      if (!attribute) visitor.OnIgnored(current, child);
      continue;
    }
    if (tag == Tag::kGroup) {
      std::string inherited = current;
      stack.push_back(Frame{&child, 0, std::move(inherited), {}});
      continue;
    }

    const std::string& type = Find(child, "type");
    const std::string& named = Find(child, "name");
    const std::string& name = named.empty() ? type : named;
    if (tag == Tag::kComponent) {
      visitor.OnComponent(current, name, type);
      std::string inner = name;
      stack.push_back(Frame{&child, 0, std::move(inner), {}});
    } else if (tag == Tag::kInterface) {
      visitor.OnInterface(current, name, type, Find(child, "source"));
      ReportInner(child, current, visitor);
    } else {
      const std::string& period = Find(child, "period");
      float value = 0;
      try {
        value = convert(period);
      } catch (const boost::bad_lexical_cast&) {
        visitor.OnBadPeriod(current, period);
        throw;
      }
      visitor.OnUpdate(current, period, PollInterval(value));
      ReportInner(child, current, visitor);
    }
  }
}

} // namespace zelk
