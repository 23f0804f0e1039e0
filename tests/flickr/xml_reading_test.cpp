/*
 * Checks how XML answers are read: text or a file is loaded into a root element, children are
 * picked by name and position, and text or attributes are taken from them. A lookup that finds
 * nothing gives a false element that the next call accepts, so lookups can be chained without a
 * check at each step. The last tests use the same loading to tell an accepted answer from a
 * refused one and to turn a refusal into a CallError.
 */
#include "flickr/xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "flickr/call_error.h"
#include "flickr/rest.h"

namespace {

using namespace flickr;

// The first three tests share this answer and depend on its layout. The "other" element and the
// comment sit between the sets, so a lookup that counted every node would pick the wrong one for
// position 2.
const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<rsp stat=\"ok\">\n"
    "\t<photosets cancreate=\"1\">\n"
    "\t\t<photoset id=\"1\"><title>One</title></photoset>\n"
    "\t\t<other />\n"
    "\t\t<photoset id=\"2\"><title>Two</title></photoset>\n"
    "\t\t<!-- a comment -->\n"
    "\t\t<photoset id=\"3\"><title>Three</title><description/></photoset>\n"
    "\t</photosets>\n"
    "\t<mixed><b>bold</b>after</mixed>\n"
    "</rsp>\n";

TEST(XmlReading, ReadsTheTreeTheWayTheMethodsNeedIt) {
  const XmlElement root = LoadXmlStream(kAnswer);
  ASSERT_TRUE(root);
  const XmlElement sets = GetChildElement(root, "photosets", 0);

  // The third "photoset" is found among other elements and comments.
  EXPECT_EQ(GetAttributeText(GetChildElement(sets, "photoset", 2), "id"), "3");
  // Positions start at 0, so with three sets the last valid one is 2.
  EXPECT_FALSE(GetChildElement(sets, "photoset", 3));
  EXPECT_FALSE(GetChildElement(sets, "photoset", -1));
  EXPECT_EQ(CountChildElements(sets, "photoset"), 3);
  EXPECT_EQ(CountChildElements(sets, "missing"), 0);
  EXPECT_EQ(CountChildElements(XmlElement(), "photoset"), 0);

  // Text after a leading element child is the element's text.
  std::string text = "unchanged";
  EXPECT_TRUE(GetElementText(GetChildElement(root, "mixed", 0), text));
  EXPECT_EQ(text, "after");

  // An empty element keeps the target as it was.
  const XmlElement third = GetChildElement(sets, "photoset", 2);
  // A known value makes a failed read that still cleared or changed the target show up.
  text = "kept";
  EXPECT_FALSE(GetElementText(GetChildElement(third, "description", 0), text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(GetElementText(XmlElement(), text));

  // Absent attributes and elements read as empty text.
  EXPECT_EQ(GetAttributeText(sets, "nothing"), "");
  EXPECT_EQ(GetAttributeText(XmlElement(), "id"), "");
  EXPECT_EQ(GetAttributeText(sets, "cancreate"), "1");
}

TEST(XmlReading, ChildNodesWithoutANameIncludeText) {
  // The root is a temporary that is gone after this statement, yet "mixed" stays usable below.
  const XmlElement mixed = GetChildElement(LoadXmlStream(kAnswer), "mixed", 0);
  // With a null name the text node takes a position too: "b" is 0, "after" is 1, and the count is
  // 2.
  EXPECT_EQ(std::string(GetChildElement(mixed, nullptr, 0).Node().name()), "b");
  EXPECT_EQ(std::string(GetChildElement(mixed, nullptr, 1).Node().value()), "after");
  EXPECT_FALSE(GetChildElement(mixed, nullptr, 2));
  EXPECT_EQ(CountChildElements(mixed, nullptr), 2);
}

TEST(XmlReading, ElementsOutliveTheirDocumentHandle) {
  XmlElement title;
  {
    const XmlElement root = LoadXmlStream(kAnswer);
    // Position 1 is the second set, hence "Two" after the root has gone out of scope.
    title = GetChildElement(GetChildElement(GetChildElement(root, "photosets", 0), "photoset", 1),
                            "title", 0);
  }
  std::string text;
  EXPECT_TRUE(GetElementText(title, text));
  EXPECT_EQ(text, "Two");
}

TEST(XmlReading, UnparsableInputGivesNoRoot) {
  // In turn: no input, no markup, an element left open, and a declaration with no element after
  // it.
  for (const char* bytes : {"", "not xml", "<rsp stat=\"ok\">", "<?xml version=\"1.0\"?>"}) {
    EXPECT_FALSE(LoadXmlStream(bytes)) << bytes;
  }
  // No DTD is read and no entity of its own is expanded.
  const XmlElement root =
      LoadXmlStream("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>");
  EXPECT_EQ(std::string(root.Node().child_value()).find("root:"), std::string::npos);
}

TEST(XmlReading, LoadsAFile) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "xml_reading_test.xml";
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // load.
  std::ofstream(path) << "<settings><title>Caf\xC3\xA9</title></settings>";
  std::string text;
  EXPECT_TRUE(GetElementText(GetChildElement(LoadXmlFile(path.string()), "title", 0), text));
  EXPECT_EQ(text, "Caf\xC3\xA9");
  EXPECT_FALSE(LoadXmlFile((path.parent_path() / "missing.xml").string()));
  std::filesystem::remove(path);
}

TEST(AnswerCheck, StatMustBeExactlyOk) {
  struct Case {
    const char* document;
    bool ok;
  };
  const Case cases[] = {
      {"<rsp stat=\"ok\"/>", true},    {"<rsp stat=\"OK\"/>", false},
      {"<rsp stat=\" ok\"/>", false},  {"<rsp stat=\"ok \"/>", false},
      {"<rsp stat=\"fail\"/>", false}, {"<rsp/>", false},
  };
  // The comparison ignores neither case nor spaces, and an absent "stat" counts as not ok.
  for (const Case& c : cases) EXPECT_EQ(IsAnswerOk(LoadXmlStream(c.document)), c.ok) << c.document;
  EXPECT_FALSE(IsAnswerOk(XmlElement()));
}

TEST(AnswerCheck, ServiceErrorCarriesTheCodeAndMessage) {
  const CallError error =
      ServiceError(LoadXmlStream("<rsp stat=\"fail\"><err code=\"100\" "
                                 "msg=\"Invalid API Key\"/></rsp>"));
  EXPECT_EQ(error.kind, ErrorKind::Service);
  EXPECT_EQ(error.serviceCode, "100");
  EXPECT_EQ(error.serviceMessage, "Invalid API Key");

  // Without "msg" the message is empty; without "err" both are.
  const CallError noMessage =
      ServiceError(LoadXmlStream("<rsp stat=\"fail\"><err code=\"98\"/></rsp>"));
  EXPECT_EQ(noMessage.serviceCode, "98");
  EXPECT_EQ(noMessage.serviceMessage, "");
  const CallError noAnswer = ServiceError(XmlElement());
  // The error is true even with an empty code and message, so empty texts don't mean success.
  EXPECT_TRUE(noAnswer);
  EXPECT_EQ(noAnswer.serviceCode, "");
  EXPECT_EQ(noAnswer.serviceMessage, "");
}

}  // namespace
