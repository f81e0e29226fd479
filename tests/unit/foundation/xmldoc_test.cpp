/*
 * Exercises the XML layer over pugixml. Encoding labels map to canonical names. Documents are
 * decoded to UTF-8 from a byte-order mark, a UTF-16 NUL pattern or the declared encoding. Unknown
 * labels, undecodable bytes and syntax errors come back as errors. Entities declared in a document
 * type are never expanded, and nesting has a depth cap. Load and LoadForEdit fill a pugi document
 * and return a null error on success. The edit path pairs with SaveEdited and Escape/Unescape so
 * that raw values survive a read and write round trip. TextOf and ChildText read the text back.
 */
#include "foundation/xmldoc/xmldoc.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

namespace quorvex::xmldoc {
namespace {

// Bytes with NULs in them.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N - 1 drops the literal's final NUL but keeps the embedded ones, which a const char*
  // constructor would cut at.
  return std::string(text, N - 1);
}

// Labels are trimmed and matched regardless of case, and aliases collapse to one name. Unknown
// labels give "": "latin1" is known but "latin-1" is not.
TEST(XmlDocTest, LabelsNameTheirEncodingWhateverTheirCaseAndBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8 ", "UTF-8"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"iso_8859-1:1987", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"koi8-ru", "KOI8-U"},
      {"sjis", "Shift_JIS"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"iso-8859-9", "windows-1254"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"latin-1", ""},
      {"", ""},
      {"utf-7", ""},
  };
  for (const auto& [label, encoding] : cases) EXPECT_EQ(EncodingForLabel(label), encoding) << label;
}

// Each case loads, and the root's text is compared as UTF-8. Without a declaration, plain bytes
// are read as UTF-8. Only an attribute named exactly "encoding" picks the encoding.
TEST(XmlDocTest, DocumentsAreReadInTheEncodingTheirDeclarationNames) {
  struct Case {
    std::string bytes;
    std::string text;  // the root element's text, as UTF-8
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", "caf\xC3\xA9"},
      {"<?xml version='1.0' encoding = 'windows-1251'?><a>\xCF\xF0\xE8</a>", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x93\xFA</a>", "\xE6\x97\xA5"},
      {"<?xml version=\"1.0\" encoding=\"x-user-defined\"?><a>\x80</a>", "\xEF\x9E\x80"},
      {"<?xml version=\"1.0\"?><a>caf\xC3\xA9</a>", "caf\xC3\xA9"},
      // Only an attribute named "encoding" names it, not one whose name ends so.
      {"<?xml versionencoding=\"latin1\"?><a>caf\xC3\xA9</a>", "caf\xC3\xA9"},
      {"\xEF\xBB\xBF<a>x</a>", "x"},
      {Bytes("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0"), "\xC3\xA9"},
      {Bytes("\0<\0?\0x\0m\0l\0 \0?\0>\0<\0a\0>\0z\0<\0/\0a\0>"), "z"},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    // ASSERT stops before reading from a document that did not load.
    ASSERT_EQ(Load(doc, c.bytes), nullptr) << c.text;
    EXPECT_EQ(TextOf(doc.document_element()), c.text);
  }
}

// Each failure kind has its own message: an unknown label, a known label with no decoder, bytes
// invalid in the declared encoding, and broken XML. Only a key phrase is checked, so surrounding
// detail may vary.
TEST(XmlDocTest, UnknownLabelsAndBytesInvalidInTheirEncodingAreDecodeErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\" encoding=\"klingon\"?><a/>", "unsupported encoding label \"klingon\""},
      {"<?xml version=\"1.0\" encoding=\"iso-2022-kr\"?><a/>", "encoding label \"iso-2022-kr\" has no decoder"},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x81\x20</a>", "not valid Shift_JIS"},
      {"<a><b></a>", "XML syntax error"},
  };
  for (const auto& [bytes, text] : cases) {
    pugi::xml_document doc;
    auto err = Load(doc, bytes);
    ASSERT_NE(err, nullptr) << bytes;
    EXPECT_NE(err.Error().find(text), std::string::npos) << err.Error();
  }
}

// The internal entities y and x would multiply text, and file would pull in an outside file.
// Neither may appear, while predefined entities such as &lt; still decode.
TEST(XmlDocTest, EntitiesOfADocumentTypeAreNeverExpanded) {
  const std::string bytes =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE a [<!ENTITY x \"boom\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\"><!ENTITY file SYSTEM "
      "\"file:///etc/passwd\">]>\n"
      "<a><b>&y;</b><c>&file;</c><d>&lt;kept&gt;</d></a>";
  pugi::xml_document doc;
  ASSERT_EQ(Load(doc, bytes), nullptr);
  const pugi::xml_node a = doc.document_element();
  EXPECT_EQ(ChildText(a, "b").find("boom"), std::string::npos);
  EXPECT_EQ(ChildText(a, "c").find("root"), std::string::npos);
  EXPECT_EQ(ChildText(a, "d"), "<kept>");
}

TEST(XmlDocTest, NestingPastTheCapIsRefused) {
  std::string deep;
  // The loop runs kMaxDepth + 2 times, one level past the cap, so the load must fail with "nested
  // deeper".
  for (int i = 0; i <= kMaxDepth + 1; ++i) deep += "<a>";
  for (int i = 0; i <= kMaxDepth + 1; ++i) deep += "</a>";
  pugi::xml_document doc;
  auto err = Load(doc, deep);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err.Error().find("nested deeper"), std::string::npos) << err.Error();
  std::string ok;
  for (int i = 0; i < 10; ++i) ok += "<a>";
  for (int i = 0; i < 10; ++i) ok += "</a>";
  // Ten levels load into the same document, so an earlier refused load does not block later ones.
  EXPECT_EQ(Load(doc, ok), nullptr);
}

// LoadForEdit keeps values raw (child_value still contains &amp; and &x;), and Unescape decodes
// them on demand. SaveEdited rewrites the declaration to UTF-8 and converts the text to UTF-8. It
// keeps CRLF line ends, comments, processing instructions, CDATA and the document type.
TEST(XmlDocTest, AFileForEditingKeepsEveryNodeAsWrittenAndSaysItIsUtf8) {
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<!DOCTYPE a [<!ENTITY x \"boom\">]>\r\n"
      "<!-- before -->\r\n<a k='say \"hi\" &amp; &#65;'\tm=\"1\r\n2\">\r\n  <!-- note -->\r\n  <?pi data?>\r\n"
      "  <b>caf\xE9 &x; &amp;x; &lt;&#x41;</b><![CDATA[<raw> & x]]>\r\n</a>\r\n";
  pugi::xml_document doc;
  ASSERT_EQ(LoadForEdit(doc, bytes), nullptr);
  // Nothing the document type declares is expanded, and each value reads as written.
  EXPECT_STREQ(doc.child("a").child_value("b"), "caf\xC3\xA9 &x; &amp;x; &lt;&#x41;");
  // &amp;x; unescapes to "&x;", while the undeclared &x; stays as written, so both read the same
  // after Unescape.
  EXPECT_EQ(Unescape(doc.child("a").child_value("b")), "caf\xC3\xA9 &x; &x; <A");
  EXPECT_EQ(Unescape(doc.child("a").attribute("k").value()), "say \"hi\" & A");
  // Single-quoted attributes come out double-quoted, with inner quotes written as &quot;. The tab
  // between attributes becomes one space, and the line break inside m's value is kept.
  EXPECT_EQ(SaveEdited(doc, bytes),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE a [<!ENTITY x \"boom\">]>\r\n"
            "<!-- before -->\r\n<a k=\"say &quot;hi&quot; &amp; &#65;\" m=\"1\r\n2\">\r\n  <!-- note -->\r\n"
            "  <?pi data?>\r\n  <b>caf\xC3\xA9 &x; &amp;x; &lt;&#x41;</b><![CDATA[<raw> & x]]>\r\n</a>\r\n");

  // A copy read for edit again writes back the same: it is not decoded twice.
  for (const std::string& original : {bytes, std::string("<?xml versionencoding=\"latin1\"?>\n<a>\xA0</a>\n")}) {
    ASSERT_EQ(LoadForEdit(doc, original), nullptr);
    const std::string once = SaveEdited(doc, original);
    ASSERT_EQ(LoadForEdit(doc, once), nullptr);
    EXPECT_EQ(SaveEdited(doc, once), once);
  }

  // A copy read for edit again writes back the same: it is not decoded twice.
  for (const std::string& original : {bytes, std::string("<?xml versionencoding=\"latin1\"?>\n<a>\xA0</a>\n")}) {
    ASSERT_EQ(LoadForEdit(doc, original), nullptr);
    const std::string once = SaveEdited(doc, original);
    ASSERT_EQ(LoadForEdit(doc, once), nullptr);
    EXPECT_EQ(SaveEdited(doc, once), once);
  }

  std::string deep;
  for (int i = 0; i <= kMaxDepth + 1; ++i) deep += "<a>";
  for (int i = 0; i <= kMaxDepth + 1; ++i) deep += "</a>";
  // The edit path has the same depth cap as Load.
  EXPECT_NE(LoadForEdit(doc, deep), nullptr);
}

// Unescape decodes the five predefined entities and both decimal and hex character references,
// including references above the basic plane.
TEST(XmlDocTest, EditedValuesEscapeAndUnescapeAsXmlReadsThem) {
  const struct {
    std::string raw, text;
  } cases[] = {
      {"a &amp; b &lt;c&gt; &quot;&apos;", "a & b <c> \"'"},
      {"&#233;&#xE9;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
      // What is not a predefined entity or a valid character stays as written.
      {"&big; &#xD800; &#0; &#x; &amp &;", "&big; &#xD800; &#0; &#x; &amp &;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Unescape(c.raw), c.text) << c.raw;
  // Escape covers all five predefined characters, so Unescape(Escape(s)) returns s.
  EXPECT_EQ(Escape("a & b <c> \"'"), "a &amp; b &lt;c&gt; &quot;&apos;");
  // A literal "&big;" survives the round trip because its '&' is escaped to &amp; first.
  EXPECT_EQ(Unescape(Escape("&big; <x>")), "&big; <x>");
}

// Children are matched by local name, so the p: prefix is ignored. The text pieces before the
// first child element are joined and comments are skipped: "1", then a comment, then "2", then
// <x/> stops the read, so "3" is left out. A missing child gives "".
TEST(XmlDocTest, ChildTextMatchesLocalNamesAndStopsAtTheFirstChildElement) {
  pugi::xml_document doc;
  ASSERT_EQ(Load(doc, "<p:project xmlns:p=\"urn:x\"><p:groupId>g</p:groupId><v>1<!-- c -->2<x/>3</v></p:project>"),
            nullptr);
  EXPECT_EQ(ChildText(doc.document_element(), "groupId"), "g");
  EXPECT_EQ(ChildText(doc.document_element(), "v"), "12");
  EXPECT_EQ(ChildText(doc.document_element(), "missing"), "");
}

}  // namespace
}  // namespace quorvex::xmldoc
