#pragma once

// Reading the service's answers and the settings file: a tree of elements with attributes and
// child nodes, read through a handful of small operations that never fail on a missing piece.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace flickr {

// A reference to a node of a loaded document (usually an element). It keeps its document alive,
// so it never dangles. An empty reference stands for "none".
class XmlElement {
 public:
  XmlElement() = default;
  XmlElement(std::shared_ptr<const pugi::xml_document> document, pugi::xml_node node)
      : m_document(std::move(document)), m_node(node) {}

  explicit operator bool() const { return static_cast<bool>(m_node); }
  pugi::xml_node Node() const { return m_node; }
  const std::shared_ptr<const pugi::xml_document>& Document() const { return m_document; }

 private:
  std::shared_ptr<const pugi::xml_document> m_document;
  pugi::xml_node m_node;
};

// The root element of the document in these bytes, or none when they do not parse.
XmlElement LoadXmlStream(std::string_view bytes);
// The root element of the document in that file, or none when it is missing or does not parse.
XmlElement LoadXmlFile(const std::string& path);

// With a name: the child element of that name with that index (from 0). Without one (nullptr):
// the child node with that index among all child nodes, text nodes included. None otherwise.
XmlElement GetChildElement(const XmlElement& element, const char* name, int index);
// The text of the element's first text child into target; false (target untouched) without one.
bool GetElementText(const XmlElement& element, std::string& target);
// The attribute's value; empty when the attribute or the element is missing.
std::string GetAttributeText(const XmlElement& element, const char* name);
// Number of child elements with that name (of all child nodes without one); 0 for none.
int CountChildElements(const XmlElement& element, const char* name);
// The child elements with that name, in document order, found in one pass over the children
// (GetChildElement with a growing index rescans from the first child each time).
std::vector<XmlElement> ChildElements(const XmlElement& element, const char* name);

}  // namespace flickr
