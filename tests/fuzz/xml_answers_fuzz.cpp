// The service's XML answers, read the way the service methods read them: the status and error,
// the frob and token, the user, the photo id, the sets, the upload limits and the sizes. Every
// read must be safe on any document, and what is read must agree with the document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flickr/call_error.h"
#include "flickr/rest.h"
#include "flickr/xml.h"

namespace {

using namespace flickr;

// The sets as GetPhotosets reads them.
void ReadSets(const XmlElement& root) {
  const XmlElement list = GetChildElement(root, "photosets", 0);
  const int count = CountChildElements(list, "photoset");
  if (count < 0) std::abort();
  for (int i = 0; i < count; ++i) {
    const XmlElement set = GetChildElement(list, "photoset", i);
    if (!set) std::abort();  // the count promised it
    for (const char* name : {"id", "primary", "secret", "server", "photos"}) {
      GetAttributeText(set, name);
    }
    std::string text;
    GetElementText(GetChildElement(set, "title", 0), text);
    GetElementText(GetChildElement(set, "description", 0), text);
  }
  if (GetChildElement(list, "photoset", count)) std::abort();
}

// Limits, user, token and frob, photo id: single elements and their attributes.
void ReadSingleItems(const XmlElement& root) {
  const XmlElement user = GetChildElement(root, "user", 0);
  GetAttributeText(GetChildElement(user, "bandwidth", 0), "max");
  GetAttributeText(GetChildElement(user, "filesize", 0), "max");
  const XmlElement auth = GetChildElement(root, "auth", 0);
  std::string text;
  GetElementText(GetChildElement(auth, "token", 0), text);
  GetAttributeText(GetChildElement(auth, "perms", 0), "perms");
  GetAttributeText(GetChildElement(auth, "user", 0), "nsid");
  GetElementText(GetChildElement(root, "frob", 0), text);
  GetElementText(GetChildElement(root, "photoid", 0), text);
  GetAttributeText(GetChildElement(root, "photoset", 0), "id");
  GetAttributeText(GetChildElement(root, "photoset", 0), "url");
}

// The sizes, searched from the end as the link methods do, and every node by position.
void ReadSizesAndNodes(const XmlElement& root) {
  const XmlElement sizes = GetChildElement(root, "sizes", 0);
  const int count = CountChildElements(sizes, "size");
  for (int i = count - 1; i >= 0; --i) {
    const XmlElement size = GetChildElement(sizes, "size", i);
    GetAttributeText(size, "label");
    GetAttributeText(size, "source");
  }
  const int nodes = CountChildElements(root, nullptr);
  for (int i = 0; i < nodes; ++i) {
    if (!GetChildElement(root, nullptr, i)) std::abort();
  }
  if (GetChildElement(root, nullptr, nodes) || GetChildElement(root, "size", -1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const XmlElement root = LoadXmlStream(bytes);

  if (IsAnswerOk(root)) {
    ReadSets(root);
    ReadSingleItems(root);
    ReadSizesAndNodes(root);
  } else {
    // An answer that is not "ok" always fails, with what its "err" element says.
    const CallError error = ServiceError(root);
    const XmlElement err = GetChildElement(root, "err", 0);
    if (!error || error.serviceCode != GetAttributeText(err, "code") ||
        error.serviceMessage != GetAttributeText(err, "msg"))
      std::abort();
  }
  return 0;
}
