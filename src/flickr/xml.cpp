#include "flickr/xml.h"

#include <cstring>
#include <filesystem>

namespace flickr {
namespace {

// pugixml's defaults: no DTD processing and no entity expansion beyond the predefined ones.
XmlElement RootOf(std::shared_ptr<pugi::xml_document> document, const pugi::xml_parse_result& r) {
  if (!r) return {};
  pugi::xml_node root = document->document_element();
  if (!root) return {};
  return XmlElement(std::move(document), root);
}

bool IsTextNode(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The children GetChildElement counts: elements of that name, or every element and text node
// (comments and processing instructions are not child nodes of the tree we read).
bool IsCountedChild(pugi::xml_node child, const char* name) {
  if (name) return child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0;
  return child.type() == pugi::node_element || IsTextNode(child);
}

}  // namespace

XmlElement LoadXmlStream(std::string_view bytes) {
  auto document = std::make_shared<pugi::xml_document>();
  const auto result = document->load_buffer(bytes.data(), bytes.size());
  return RootOf(std::move(document), result);
}

XmlElement LoadXmlFile(const std::string& path) {
  // pugixml sizes its buffer from the file's length, which a folder does not have: it would ask
  // for an impossible amount of memory. Only a plain file (or a link to one) is read.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  auto document = std::make_shared<pugi::xml_document>();
  const auto result = document->load_file(path.c_str());
  return RootOf(std::move(document), result);
}

XmlElement GetChildElement(const XmlElement& element, const char* name, int index) {
  if (!element || index < 0) return {};
  int seen = 0;
  for (pugi::xml_node child : element.Node().children()) {
    if (!IsCountedChild(child, name)) continue;
    if (seen++ == index) return XmlElement(element.Document(), child);
  }
  return {};
}

bool GetElementText(const XmlElement& element, std::string& target) {
  if (!element) return false;
  for (pugi::xml_node child : element.Node().children()) {
    if (IsTextNode(child)) {
      target = child.value();
      return true;
    }
  }
  return false;
}

std::string GetAttributeText(const XmlElement& element, const char* name) {
  if (!element) return {};
  return element.Node().attribute(name).value();
}

int CountChildElements(const XmlElement& element, const char* name) {
  if (!element) return 0;
  int count = 0;
  for (pugi::xml_node child : element.Node().children()) {
    if (IsCountedChild(child, name)) ++count;
  }
  return count;
}

std::vector<XmlElement> ChildElements(const XmlElement& element, const char* name) {
  std::vector<XmlElement> children;
  if (!element) return children;
  for (pugi::xml_node child : element.Node().children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0)
      children.emplace_back(element.Document(), child);
  }
  return children;
}

}  // namespace flickr
