// A strict XML reader for the publisher's own documents: a conforming parser (expat) that refuses
// anything not well-formed with its line and column, and a small tree of what it read.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvgpub {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::vector<std::unique_ptr<XmlElement>> children;            // elements only
  std::string text;                                             // the character data directly inside
  unsigned long line = 0, column = 0;                           // where the start tag begins (1-based)

  // The attribute's value; false when absent.
  bool Attribute(const std::string& key, std::string& value) const;
};

// Parses text. On success root holds the document element. On failure error is
// "LINE:COLUMN: <parser's reason>" and root is reset.
bool ParseXml(const std::string& text, std::unique_ptr<XmlElement>& root, std::string& error);

}  // namespace tvgpub
