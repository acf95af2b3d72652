/*
 * Exercises the XmlDocument and XmlNode DOM wrapper with gtest cases. It covers parsing text,
 * walking and querying elements, editing text, attributes and children, and writing back through
 * xml() or a file. Node handles behave as values that stay usable after their document variable is
 * gone or the node is detached. A default handle is null: queries on it give empty results and
 * edits throw EXmlError. Parse and load failures are checked for message, line, column and offset,
 * and NUL is refused in every form. File cases work inside a testsupport::TempDir and use the two
 * raw-byte helpers below.
 */
#include "XmlDom.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Reads the whole file in binary mode, so tests can search the exact bytes saveToFile wrote,
// encoding declaration included.
std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes raw bytes with no newline translation, so BOMs, UTF-16 units and malformed text reach
// loadFromFile exactly; the temporary stream is flushed and closed when the statement ends.
void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(XmlDom, ParseReadsElementsAttributesAndText) {
  XmlDocument doc = XmlDocument::parse(
      "<?xml version=\"1.0\"?>\n<root getfrom=\"a\"><trace>yes</trace><!-- note --><empty/>"
      "<kdrconnections>p1,p2</kdrconnections><trace>second</trace></root>");
  XmlNode root = doc.documentElement();
  EXPECT_EQ(root.nodeName(), "root");
  EXPECT_TRUE(root.hasAttribute("getfrom"));
  EXPECT_EQ(root.attribute("getfrom"), "a");
  EXPECT_FALSE(root.hasAttribute("setto"));
  EXPECT_EQ(root.attribute("setto"), "");

  std::vector<std::string> names;
  // Only elements are listed: the comment is skipped, document order is kept and the duplicate
  // "trace" shows up twice.
  for (const XmlNode& c : root.childElements()) names.push_back(c.nodeName());
  EXPECT_EQ(names, (std::vector<std::string>{"trace", "empty", "kdrconnections", "trace"}));

  EXPECT_EQ(root.findChild("trace").text(), "yes");  // the first one wins
  EXPECT_EQ(root.findChild("empty").text(), "");
  // findChild matches names case-sensitively, so "Trace" misses "trace".
  EXPECT_TRUE(root.findChild("Trace").isNull());
  EXPECT_TRUE(root.findChild("missing").isNull());
}

TEST(XmlDom, FindWithoutCaseFoldsAsciiOnly) {
  // One element name begins with non-ASCII bytes. ASCII letters fold in any mix of cases, but
  // non-ASCII bytes must match exactly, so the second spelling with a different byte is not found;
  // a prefix or an empty name finds nothing.
  XmlNode root = XmlDocument::parse("<r><MixedCase/><\xC3\x84x/></r>").documentElement();
  struct Case { const char* name; bool found; } cases[] = {
      {"mixedcase", true}, {"MIXEDCASE", true}, {"MixedCase", true}, {"mixedcas", false},
      {"\xC3\x84x", true}, {"\xC3\xA4x", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(!root.findChildNoCase(c.name).isNull(), c.found) << c.name;
}

TEST(XmlDom, TextOfElementWithChildElementsRaises) {
  // text() throws when an element has a child element (a) or a comment beside its text (c). CDATA
  // counts as text and comes back unescaped. textContent joins descendant text and drops comments,
  // so the root yields "x" from c plus "<raw>" from d.
  XmlNode root = XmlDocument::parse("<r><a><b/></a><c>x<!--c--></c><d><![CDATA[<raw>]]></d></r>").documentElement();
  EXPECT_THROW(root.findChild("a").text(), EXmlError);
  EXPECT_THROW(root.findChild("c").text(), EXmlError);
  EXPECT_THROW(root.text(), EXmlError);
  EXPECT_EQ(root.findChild("d").text(), "<raw>");
  EXPECT_EQ(root.findChild("c").textContent(), "x");
  EXPECT_EQ(root.textContent(), "x<raw>");
}

TEST(XmlDom, SetTextReplacesChildren) {
  XmlDocument doc = XmlDocument::parse("<r><a><b/>t</a><c>old</c></r>");
  XmlNode a = doc.documentElement().findChild("a");
  XmlNode b = a.findChild("b");
  // setText replaces every child, here element b and text "t", with one text node. The characters
  // are stored raw and escaped only when serialized, as the reparse below confirms.
  a.setText("new & <text>");
  EXPECT_EQ(a.text(), "new & <text>");
  EXPECT_TRUE(a.childElements().empty());
  EXPECT_EQ(b.nodeName(), "b");  // detached, still usable
  XmlNode c = doc.documentElement().findChild("c");
  // Empty text leaves no child node at all, not an empty text node.
  c.setText("");
  EXPECT_FALSE(c.hasChildNodes());
  EXPECT_EQ(XmlDocument::parse(doc.xml()).documentElement().findChild("a").text(), "new & <text>");
}

TEST(XmlDom, ParseErrorCarriesMessageAndPosition) {
  struct Case { const char* text; int line; } cases[] = {
      {"<a><b></a>", 1}, {"<a>\n  <b>\n</a>", 3}, {"", 1}, {"just text", 1}, {"<a x=1/>", 1}};
  for (const Case& c : cases) {
    try {
      XmlDocument::parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const EXmlError& e) {
      EXPECT_NE(e.Message.find("XML parse error at line " + std::to_string(c.line)), std::string::npos) << e.Message;
      EXPECT_GE(e.Offset, 0) << c.text;
      EXPECT_EQ(e.Line, c.line) << c.text;
    }
  }
  // EXmlError is caught here through its Exception base, and what() carries the same message.
  try {
    XmlDocument::parse("<a><b></a>");
  } catch (const Exception& e) {  // reaches handlers of the base class
    EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
  }
}

TEST(XmlDom, UnicodeNulIsMalformedAlsoAsAReference) {
  // NUL arrives as a decimal, hex and zero-padded reference, inside an attribute, and as a literal
  // byte in text, after the root and in an attribute. The explicit lengths keep the embedded zero
  // byte in each std::string.
  const std::string cases[] = {
      "<a>1&#0;2</a>", "<a>1&#x0;2</a>", "<a>&#00000;</a>", "<a b='x&#0;y'/>", "<r>\n<a b='ok'>&#x00;</a></r>",
      "<a>1&#4294967296;2</a>",  // a number the parser would wrap to 0
      "<a>&#x110000;</a>",       // beyond Unicode
      std::string("<a>1\0 2</a>", 11), std::string("<a/>\0junk", 9), std::string("<a b='\0'/>", 10),
  };
  for (const std::string& text : cases) {
    try {
      XmlDocument::parse(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const EXmlError& e) {
      EXPECT_NE(e.Message.find("U+0000"), std::string::npos) << e.Message;
      EXPECT_GE(e.Offset, 0) << text;
    }
  }
  // The position names the reference.
  try {
    XmlDocument::parse("<r>\n<a b='ok'>&#x00;</a></r>");
  } catch (const EXmlError& e) {
    EXPECT_EQ(e.Line, 2);
    EXPECT_EQ(e.Column, 11);
  }
  // Where a reference is plain text, or names a character, it stays as it was.
  const struct { const char* text; const char* value; } fine[] = {
      {"<a><![CDATA[&#0;]]></a>", "&#0;"}, {"<!-- &#0; --><a>x</a>", "x"}, {"<a>&amp;#0;</a>", "&#0;"},
      {"<a>&#48;&#x41;&#x10FFFF;</a>", "0A\xF4\x8F\xBF\xBF"}, {"<a>&#;&#x;&#X0;</a>", "&#;&#x;&#X0;"},
  };
  for (const auto& c : fine) EXPECT_EQ(XmlDocument::parse(c.text).documentElement().text(), c.value) << c.text;
}

TEST(XmlDom, ValuesHoldingNulAreRefusedNotCut) {
  XmlDocument doc = XmlDocument::parse("<r/>");
  XmlNode root = doc.documentElement();
  // Both setters throw on an embedded NUL rather than storing a cut value, and the checks after
  // them show the node is unchanged.
  EXPECT_THROW(root.setText(std::string("a\0b", 3)), EXmlError);
  EXPECT_THROW(root.setAttribute("x", std::string("a\0b", 3)), EXmlError);
  EXPECT_FALSE(root.hasChildNodes());
  EXPECT_FALSE(root.hasAttribute("x"));
}

TEST(XmlDom, AddChildAndAttributesRejectInvalidNames) {
  XmlDocument doc = XmlDocument::parse("<r/>");
  XmlNode root = doc.documentElement();
  // Rejected names: empty, a leading digit or hyphen, a space, markup characters, and a lone UTF-8
  // lead byte. Accepted names: letters, a leading underscore, a colon, hyphen, dot or digit after
  // the first character, and complete multi-byte UTF-8.
  for (const char* bad : {"", "1abc", "a b", "a<b", "-x", "x>", "a&b", "\xC3"}) {
    EXPECT_THROW(root.addChild(bad), EXmlError) << bad;
    EXPECT_THROW(root.setAttribute(bad, "v"), EXmlError) << bad;
  }
  for (const char* good : {"a", "_x", "ns:tag", "a-b.c1", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_EQ(root.addChild(good).nodeName(), good);
    root.setAttribute(good, "v");
  }
  // createDocumentElement validates its name too. The reparse confirms that everything added above
  // serializes to well-formed XML.
  EXPECT_THROW(doc.createDocumentElement("bad name"), EXmlError);
  EXPECT_NO_THROW(XmlDocument::parse(doc.xml()));
}

TEST(XmlDom, AttributesWriteOverwriteRemove) {
  XmlDocument doc = XmlDocument::parse("<r a=\"1\"/>");
  XmlNode r = doc.documentElement();
  r.setAttribute("a", "2");
  // A quote, less-than and ampersand in a value must be escaped on output, and the reparse checks
  // they come back intact. Removing an absent attribute does nothing.
  r.setAttribute("type", "n \"q\" <&>");
  r.removeAttribute("missing");
  EXPECT_EQ(r.attribute("a"), "2");
  XmlNode back = XmlDocument::parse(doc.xml()).documentElement();
  EXPECT_EQ(back.attribute("type"), "n \"q\" <&>");
  r.removeAttribute("a");
  EXPECT_FALSE(r.hasAttribute("a"));
}

TEST(XmlDom, HandlesOutliveTheirDocumentVariable) {
  // Both handles outlive the block that holds the document, yet still read and edit the tree. The
  // detached node remains a working subtree, and removing it again from a parent it no longer
  // belongs to throws.
  XmlNode root, detached;
  {
    XmlDocument doc = XmlDocument::parse("<r><a k=\"v\">t</a><b/></r>");
    root = doc.documentElement();
    detached = root.findChild("b");
    root.removeChild(detached);
  }
  EXPECT_EQ(root.findChild("a").attribute("k"), "v");
  EXPECT_TRUE(root.findChild("b").isNull());
  EXPECT_EQ(detached.nodeName(), "b");
  detached.addChild("c").setText("still alive");
  EXPECT_EQ(detached.findChild("c").text(), "still alive");
  EXPECT_THROW(root.removeChild(detached), EXmlError);
}

TEST(XmlDom, CopiesIntoAnotherDocumentKeepAttributesAndText) {
  XmlDocument src = XmlDocument::parse("<root getfrom=\"g\"><trace>1</trace><p0 type=\"c\">x</p0></root>");
  XmlDocument dst = XmlDocument::parse("<root/>");
  // setDocumentElement, appendCopy and cloneNode each produce copies. src is then replaced by a
  // null document, which shows none of the copies depends on it.
  XmlNode root = dst.setDocumentElement(src.documentElement());
  XmlNode req = XmlDocument::parse("<root/>").documentElement();
  XmlNode copy = req.appendCopy(src.documentElement().findChild("p0"));
  XmlNode clone = src.documentElement().cloneNode();
  src = XmlDocument();

  // The handle returned by setDocumentElement is the document's current root.
  EXPECT_EQ(dst.documentElement(), root);
  EXPECT_EQ(root.attribute("getfrom"), "g");
  EXPECT_EQ(root.findChild("trace").text(), "1");
  EXPECT_EQ(copy.attribute("type"), "c");
  EXPECT_EQ(copy.text(), "x");
  EXPECT_EQ(clone.findChild("p0").text(), "x");

  // Editing dst's copy leaves the clone taken from src unchanged.
  root.findChild("trace").setText("changed");  // copies are independent
  EXPECT_EQ(clone.findChild("trace").text(), "1");
}

TEST(XmlDom, CreateDocumentElementAndEmptyDocument) {
  // create() gives a usable document with no root, so documentElement returns a null handle. A
  // default-constructed document throws instead.
  XmlDocument doc = XmlDocument::create();
  EXPECT_TRUE(doc.documentElement().isNull());
  XmlNode old = doc.createDocumentElement("connections");
  old.addChild("gone");
  // A second createDocumentElement replaces the root. The old root keeps its child but is no
  // longer the root.
  XmlNode root = doc.createDocumentElement("connections");
  EXPECT_EQ(doc.documentElement(), root);
  EXPECT_FALSE(root.hasChildNodes());
  EXPECT_EQ(old.childElements().size(), 1u);
  EXPECT_EQ(XmlDocument::parse(doc.xml()).documentElement().nodeName(), "connections");
}

TEST(XmlDom, NullHandles) {
  XmlNode n;
  EXPECT_TRUE(n.isNull());
  EXPECT_FALSE(n);
  EXPECT_TRUE(n.findChild("x").isNull());
  EXPECT_EQ(n.attribute("x"), "");
  EXPECT_EQ(n.text(), "");
  EXPECT_TRUE(n.childElements().empty());
  EXPECT_TRUE(n.cloneNode().isNull());
  EXPECT_THROW(n.addChild("x"), EXmlError);
  EXPECT_THROW(n.setText("x"), EXmlError);
  EXPECT_THROW(n.setAttribute("x", "y"), EXmlError);
  // Unlike a null node, a null document throws from its accessors instead of returning empty
  // values.
  XmlDocument d;
  EXPECT_TRUE(d.isNull());
  EXPECT_THROW(d.documentElement(), EXmlError);
  EXPECT_THROW(d.xml(), EXmlError);
}

TEST(XmlDom, FileRoundTripKeepsContentAndUtf8) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "zlprops.xml";
  // Non-ASCII UTF-8 text with sequences of several byte lengths, used for both text and an
  // attribute.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  // The declaration names ISO-8859-1, but the saved file is expected to declare UTF-8. The comment
  // and the mixed content must survive the round trip.
  XmlDocument doc = XmlDocument::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root setto=\"s\"><!-- kept -->"
                                       "<kdrconnections>a,b</kdrconnections><mixed>x<b/>y</mixed></root>");
  doc.documentElement().addChild("trace").setText(utf8);
  doc.documentElement().setAttribute("name", utf8);
  doc.saveToFile(path.string());

  const std::string bytes = readBytes(path);
  EXPECT_NE(bytes.find("encoding=\"UTF-8\""), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<!-- kept -->"), std::string::npos);
  XmlNode root = XmlDocument::loadFromFile(path.string()).documentElement();
  EXPECT_EQ(root.attribute("setto"), "s");
  EXPECT_EQ(root.attribute("name"), utf8);
  EXPECT_EQ(root.findChild("kdrconnections").text(), "a,b");
  EXPECT_EQ(root.findChild("trace").text(), utf8);
  EXPECT_EQ(root.findChild("mixed").textContent(), "xy");
  // Loading the saved file and serializing it again gives the same xml() as the document that was
  // saved.
  EXPECT_EQ(XmlDocument::loadFromFile(path.string()).xml(), doc.xml());  // stable

  size_t entries = 0;
  // Only regular files are counted, so the saved document must be the only one in the directory.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(XmlDom, SaveKeepsModeAndFailureRaises) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "zlapps.xml";
  XmlDocument doc = XmlDocument::parse("<connections></connections>");
  doc.saveToFile(path.string());
  ::chmod(path.c_str(), 0600);
  doc.documentElement().addChild("x");
  doc.saveToFile(path.string());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A missing directory makes the save throw, and a missing file makes the load throw, both as
  // Exception.
  EXPECT_THROW(doc.saveToFile((dir.path() / "no" / "such" / "f.xml").string()), Exception);
  EXPECT_THROW(XmlDocument::loadFromFile((dir.path() / "missing.xml").string()), Exception);
}

// A file that is not well-formed is named, with the place and what is wrong there.
TEST(XmlDom, LoadOfAMalformedFileNamesTheFileAndThePlace) {
  testsupport::TempDir dir;
  const std::string path = dir.str() + "zlapps.xml";
  struct Case {
    const char* kind;  // nullptr: the default
    std::string text, where;
  } cases[] = {
      {"connections file", "<connections>\n  <a>\n    <db", "line 3, column 7: Error parsing start element tag"},
      {nullptr, "<r>\n<a>&#0;</a></r>", "line 2, column 4: Character reference to U+0000 or beyond Unicode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeBytes(path, c.text);
    try {
      c.kind ? XmlDocument::loadFromFile(path, c.kind) : XmlDocument::loadFromFile(path);
      ADD_FAILURE() << "parsed";
    } catch (const EXmlError& e) {
      EXPECT_EQ(e.Message, "The " + std::string(c.kind ? c.kind : "file") + " \"" + path +
                               "\" is not well-formed XML (" + c.where + ")");
    }
  }
}

// A FIFO in the file's place (the connections file, say) is refused at once, by its name.
TEST(XmlDom, LoadRefusesAFifo) {
  testsupport::TempDir dir;
  const std::string fifo = dir.str() + "connections.xml";
  // The FIFO has the file's path, and the load must refuse it by its type with the message shown,
  // which names the path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(testsupport::RaisedOnFifo(fifo, [&] { XmlDocument::loadFromFile(fifo); }), "Cannot open file \"" + fifo + "\". It is a FIFO, not a regular file");
}

TEST(XmlDom, LoadFromFileFollowsByteOrderMark) {
  testsupport::TempDir dir;
  const std::string text = "<r a=\"\xC3\xA9\">\xE2\x82\xAC</r>";
  auto utf16 = [&](bool be) {
    // The ASCII text above with its two non-ASCII characters as UTF-16 units.
    std::u16string u = u"<r a=\"\u00E9\">\u20AC</r>";
    // The BOM comes first, then each code unit in the chosen byte order, high byte first for
    // big-endian.
    std::string out = be ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : u) {
      // Every character of u lies in the Basic Multilingual Plane, so each one is a single unit
      // and no surrogates are needed.
      char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  struct Case { const char* name; std::string bytes; } cases[] = {
      {"plain", text}, {"utf8bom", "\xEF\xBB\xBF" + text}, {"utf16le", utf16(false)}, {"utf16be", utf16(true)}};
  for (const Case& c : cases) {
    const auto p = dir.path() / (std::string(c.name) + ".xml");
    writeBytes(p, c.bytes);
    XmlNode r = XmlDocument::loadFromFile(p.string()).documentElement();
    EXPECT_EQ(r.attribute("a"), "\xC3\xA9") << c.name;
    EXPECT_EQ(r.text(), "\xE2\x82\xAC") << c.name;
  }
}

}  // namespace
