// The generic knowledge tree, filled from XML files by one fixed mapping.
//
//   element   -> values: its name, then the contents of its CDATA sections (up to the
//                first empty one); children: one node per attribute, then one node per
//                child element, each in document order
//   attribute -> values: exactly its name and its value; no children
//
// Text content, comments, processing instructions and declarations add nothing.
#pragma once

#include <string>
#include <vector>

class DataNode {
public:
  DataNode() = default;
  DataNode(const std::string& name, const std::string& value);
  // Reads and parses an XML file; the node becomes the document's root element.
  // Throws zelk::Exception "There is no such file " + fileName (file "data"), or
  // "Parsing error: " + the parser's message (file "<string>", line of the XML text).
  explicit DataNode(const std::string& fileName);

  // Copying, assigning and destroying never recurse, so trees of any depth are safe.
  DataNode(const DataNode& other);
  DataNode(DataNode&& other) noexcept = default;
  DataNode& operator=(const DataNode& other);
  DataNode& operator=(DataNode&& other) noexcept;
  ~DataNode();

  // The first value, or empty text.
  std::string FirstValue() const;
  // The second value of the first child with at least two values whose first value is
  // `key` (compared exactly); empty text when there is none.
  std::string Lookup(const std::string& key) const;

  std::vector<DataNode> children;
  std::vector<std::string> values;
};

// The same class under the framework's namespace; both names stay, for the callers of
// either.
namespace zelk {
using ::DataNode;
} // namespace zelk
