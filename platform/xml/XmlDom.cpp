/*
 * Implements the handle-based XML model over pugixml. XmlDocument and XmlNode each hold a
 * shared_ptr to one XmlDocImpl, and a node handle also stores the raw pugixml node pointer, which
 * P turns back into a pugi::xml_node. Parsing runs refuseNulCharacters first, then the real parse,
 * then rewrites any declared encoding other than UTF-8. A parse failure goes through
 * throwParseError, which turns a byte offset into a line and a character column. Removal never
 * frees a node: removeChild, setText and root replacement move it under the hidden holder element,
 * which documentElement and xml skip.
 */
#include "XmlDom.h"

#include <cstdint>
#include <cstring>

#include <pugixml.hpp>

#include "TextFile.h"

// The document and a hidden holder element for detached nodes. pugixml frees
// a removed node at once; moving it under the holder instead keeps every
// handle into it valid for the life of the document.
struct XmlDocImpl {
  pugi::xml_document doc;
  pugi::xml_node detached;

  pugi::xml_node holder() {
    // The holder is made on first use as a last child of the document. New roots are therefore
    // inserted before it, and documentElement and xml recognise it by identity.
    if (!detached) detached = doc.append_child(pugi::node_element);
    return detached;
  }
  void detach(pugi::xml_node n) { holder().append_move(n); }
};

namespace {

// parse_full adds processing instructions, comments, the declaration and the doctype to the
// default parse, so kind() can report them and xml() writes them back.
constexpr unsigned kParseFlags = pugi::parse_full;
constexpr unsigned kFormatFlags = pugi::format_indent;
const char* const kIndent = "  ";
constexpr char32_t kBadChar = 0x110000;

// A null pointer gives pugixml's empty node, and its queries return empty names, values and nodes.
pugi::xml_node P(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

// Decodes one UTF-8 sequence at s[i]; advances i. A bad byte gives 0x110000,
// which is no character at all.
char32_t nextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte. For example, 0xC3 has c>>5 == 6 and so starts 2 bytes; a
  // stray continuation byte or 0xF8 and above give 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A bad or truncated sequence advances one byte only, so callers keep scanning and count each
  // bad byte once.
  if (len == 0 || i + len > s.size()) { ++i; return kBadChar; }
  // Worked example for "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03<<6)|0x29 = 0xE9.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) { ++i; return kBadChar; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

bool isNameStart(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

void requireName(const std::string& name, const char* what) {
  if (!IsValidXmlName(name)) throw EXmlError(std::string("Invalid XML ") + what + " name \"" + name + "\"");
}

// Case folding covers ASCII only, and bytes from 0x80 up must match exactly. The strings are equal
// only when both end together, so "Utf-8" matches "utf-8" but "utf-8x" does not.
bool equalsNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return a[i] == 0 && i == b.size();
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The text is UTF-8 in memory and on disk, so a declaration naming another
// encoding would lie once the document is written again.
void fixDeclaredEncoding(pugi::xml_document& doc) {
  // Only top-level declarations are looked at. A declaration without an encoding attribute is left
  // as it is.
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_declaration) continue;
    if (pugi::xml_attribute enc = n.attribute("encoding"); enc && !equalsNoCase(enc.value(), "utf-8"))
      enc.set_value("UTF-8");
  }
}

[[noreturn]] void throwParseError(const std::string& text, size_t offset, const std::string& description) {
  int line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size();) {
    if (text[i] == '\n') { ++line; column = 1; ++i; continue; }
    nextCodePoint(text, i);
    ++column;
  }
  throw EXmlError("XML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                      description, static_cast<long>(offset), line, column, description);
}

// The character a reference "&#...;" or "&#x...;" at s names, as far as it is
// one the parser decodes; 0x110000 stands for every value beyond Unicode
// (the parser would wrap those, some to U+0000). Sets *isRef.
char32_t referencedChar(const char* s, bool* isRef) {
  *isRef = false;
  if (s[0] != '&' || s[1] != '#') return 0;
  // Only a lowercase x marks a hexadecimal reference.
  const bool hex = s[2] == 'x';
  uint64_t v = 0;
  size_t i = hex ? 3 : 2, start = i;
  for (;; ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') d = static_cast<unsigned>((c | ' ') - 'a' + 10);
    else break;
    v = v * (hex ? 16 : 10) + d;
    // Clamping keeps long digit runs from overflowing: "&#99999999999999999999;" stays at
    // 0x110000, like any value beyond Unicode.
    if (v > kBadChar) v = kBadChar;
  }
  // Without digits or a closing ';' this is no reference. isRef stays false, so the 0 returned is
  // ignored.
  if (i == start || s[i] != ';') return 0;
  *isRef = true;
  return static_cast<char32_t>(v);
}

// Offset in the text of the first reference in value that names U+0000 or no
// character at all; npos when there is none.
size_t badReferenceIn(const char* value, const char* base) {
  // The check parse decodes no references, so each value starts where it stood in the text, and p
  // - base is its byte offset there too. Searching on from p + 2 moves past this "&#".
  for (const char* p = std::strstr(value, "&#"); p; p = std::strstr(p + 2, "&#")) {
    bool isRef = false;
    const char32_t c = referencedChar(p, &isRef);
    if (isRef && (c == 0 || c >= kBadChar)) return static_cast<size_t>(p - base);
  }
  return std::string::npos;
}

// U+0000 is no XML character: as a byte it would end the text early, and as a
// reference it would silently cut the value that holds it. A second parse
// that keeps the references as written finds them in text and attribute
// values (not in comments or CDATA sections, where they are plain text).
void refuseNulCharacters(const std::string& text) {
  // A NUL byte is reported at its own offset.
  if (size_t nul = text.find('\0'); nul != std::string::npos)
    throwParseError(text, nul, "Character U+0000 is not allowed");
  // Without any "&#" no reference can exist, and the second parse is skipped.
  if (text.find("&#") == std::string::npos) return;
  // The in-place parse writes terminators into its buffer, so it works on a copy.
  std::string raw = text;
  pugi::xml_document doc;
  // If this lighter parse fails, the full parse in parseUtf8 reports the error with its position.
  if (!doc.load_buffer_inplace(raw.data(), raw.size(), pugi::parse_declaration, pugi::encoding_utf8)) return;
  size_t bad = std::string::npos;
  auto check = [&](const char* value) {
    if (bad == std::string::npos) bad = badReferenceIn(value, raw.data());
  };
  // A pre-order walk without recursion: it descends to the first child, otherwise climbs until a
  // node has a next sibling. Attributes of every node are checked, the declaration's included, and
  // the walk stops at the first bad reference.
  for (pugi::xml_node n = doc.first_child(); n && bad == std::string::npos;) {
    if (n.type() == pugi::node_pcdata) check(n.value());
    for (pugi::xml_attribute a : n.attributes()) check(a.value());
    if (n.first_child()) { n = n.first_child(); continue; }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  if (bad != std::string::npos) throwParseError(text, bad, "Character reference to U+0000 or beyond Unicode");
}

std::shared_ptr<XmlDocImpl> parseUtf8(const std::string& text) {
  refuseNulCharacters(text);
  // The impl is made only after the check passes, so a refused text never yields a document.
  auto impl = std::make_shared<XmlDocImpl>();
  pugi::xml_parse_result r = impl->doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  // r.offset is pugixml's byte offset of the error.
  if (!r) throwParseError(text, static_cast<size_t>(r.offset), r.description());
  fixDeclaredEncoding(impl->doc);
  return impl;
}

// Text that XML cannot hold whole is refused rather than cut at its U+0000.
void requireNoNul(const std::string& value, const char* what) {
  if (value.find('\0') != std::string::npos) throw EXmlError(std::string(what) + ": the value holds U+0000");
}

}  // namespace

bool IsValidXmlName(const std::string& name) {
  // The first code point must be a name start and every later one a name character. A bad UTF-8
  // byte decodes to 0x110000, which neither accepts, so "1a" and malformed names fail while "a1"
  // and "xml:lang" pass.
  if (name.empty()) return false;
  size_t i = 0;
  if (!isNameStart(nextCodePoint(name, i))) return false;
  while (i < name.size())
    if (!isNameChar(nextCodePoint(name, i))) return false;
  return true;
}

// ---- XmlNode

XmlNodeKind XmlNode::kind() const {
  switch (P(node_).type()) {
    case pugi::node_element: return XmlNodeKind::Element;
    case pugi::node_pcdata: return XmlNodeKind::Text;
    case pugi::node_cdata: return XmlNodeKind::CData;
    case pugi::node_comment: return XmlNodeKind::Comment;
    case pugi::node_pi: return XmlNodeKind::ProcessingInstruction;
    case pugi::node_declaration: return XmlNodeKind::Declaration;
    case pugi::node_doctype: return XmlNodeKind::Doctype;
    // The document node itself and the null node both map to Null.
    default: return XmlNodeKind::Null;
  }
}

std::string XmlNode::nodeName() const {
  switch (kind()) {
    case XmlNodeKind::Text: return "#text";
    case XmlNodeKind::CData: return "#cdata-section";
    case XmlNodeKind::Comment: return "#comment";
    // Elements, processing instructions, declarations and doctypes report pugixml's name.
    default: return P(node_).name();
  }
}

void XmlNode::requireElement(const char* what) const {
  // The null check comes first so a null handle gets its own message, not "is not an element".
  if (isNull()) throw EXmlError(std::string(what) + ": XML node is nil");
  if (!isElement()) throw EXmlError(std::string(what) + ": \"" + nodeName() + "\" is not an element");
}

std::vector<XmlNode> XmlNode::childElements() const {
  std::vector<XmlNode> out;
  for (pugi::xml_node c : P(node_).children())
    if (c.type() == pugi::node_element) out.push_back(XmlNode(doc_, c.internal_object()));
  return out;
}

bool XmlNode::hasChildNodes() const { return bool(P(node_).first_child()); }

XmlNode XmlNode::firstChild() const {
  pugi::xml_node c = P(node_).first_child();
  return c ? XmlNode(doc_, c.internal_object()) : XmlNode();
}

XmlNode XmlNode::findChild(const std::string& name) const {
  for (pugi::xml_node c : P(node_).children())
    if (c.type() == pugi::node_element && name == c.name()) return XmlNode(doc_, c.internal_object());
  return XmlNode();
}

XmlNode XmlNode::findChildNoCase(const std::string& name) const {
  for (pugi::xml_node c : P(node_).children())
    if (c.type() == pugi::node_element && equalsNoCase(c.name(), name)) return XmlNode(doc_, c.internal_object());
  return XmlNode();
}

XmlNode XmlNode::addChild(const std::string& name) {
  requireElement("addChild");
  requireName(name, "element");
  pugi::xml_node c = P(node_).append_child(name.c_str());
  return XmlNode(doc_, c.internal_object());
}

XmlNode XmlNode::appendCopy(const XmlNode& source) {
  requireElement("appendCopy");
  if (source.isNull()) throw EXmlError("appendCopy: source node is nil");
  // The deep copy may come from another document. pugixml returns an empty node for kinds it will
  // not place under an element, such as a declaration or doctype.
  pugi::xml_node c = P(node_).append_copy(P(source.node_));
  if (!c) throw EXmlError("appendCopy: \"" + source.nodeName() + "\" cannot be placed under an element");
  return XmlNode(doc_, c.internal_object());
}

void XmlNode::removeChild(const XmlNode& child) {
  requireElement("removeChild");
  // Parenthood is checked by identity, so a grandchild, a node of another document or an already
  // detached node is refused.
  if (child.isNull() || P(child.node_).parent() != P(node_))
    throw EXmlError("removeChild: the node is not a child of \"" + nodeName() + "\"");
  doc_->detach(P(child.node_));
}

XmlNode XmlNode::cloneNode() const {
  if (isNull()) return XmlNode();
  auto impl = std::make_shared<XmlDocImpl>();
  // The copy becomes a top-level child of the fresh document, so a copied element is that
  // document's documentElement. The returned handle alone keeps the new document alive.
  pugi::xml_node c = impl->doc.append_copy(P(node_));
  return XmlNode(impl, c.internal_object());
}

bool XmlNode::hasAttribute(const std::string& name) const { return bool(P(node_).attribute(name.c_str())); }

// A missing attribute, or a null node, gives an empty attribute whose value is "".
std::string XmlNode::attribute(const std::string& name) const { return P(node_).attribute(name.c_str()).value(); }

void XmlNode::setAttribute(const std::string& name, const std::string& value) {
  requireElement("setAttribute");
  requireNoNul(value, "setAttribute");
  pugi::xml_node n = P(node_);
  // The name of an existing attribute is not checked again; only a new attribute needs a valid
  // name.
  pugi::xml_attribute a = n.attribute(name.c_str());
  if (!a) {
    requireName(name, "attribute");
    a = n.append_attribute(name.c_str());
  }
  a.set_value(value.c_str());
}

void XmlNode::removeAttribute(const std::string& name) {
  requireElement("removeAttribute");
  // Removing a missing attribute does nothing.
  P(node_).remove_attribute(name.c_str());
}

std::string XmlNode::text() const {
  pugi::xml_node n = P(node_);
  // A text, CDATA, comment or null node returns its own value; the null node's is "".
  if (n.type() != pugi::node_element) return n.value();
  pugi::xml_node c = n.first_child();
  if (!c) return std::string();
  // <a>x<b/></a> and <a><!--c--></a> throw here, while <a><![CDATA[x]]></a> gives "x".
  if (c.next_sibling() || (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata))
    throw EXmlError("Element \"" + nodeName() + "\" does not contain a single text node");
  return c.value();
}

std::string XmlNode::textContent() const {
  pugi::xml_node n = P(node_);
  if (n.type() != pugi::node_element) return n.value();
  std::string out;
  // The walk is bounded by n: climbing stops at n, so n's siblings are never visited. Comments and
  // processing instructions inside add nothing.
  for (pugi::xml_node c = n.first_child(); c && c != n;) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    if (c.first_child()) { c = c.first_child(); continue; }
    while (c != n && !c.next_sibling()) c = c.parent();
    if (c != n) c = c.next_sibling();
  }
  return out;
}

void XmlNode::setText(const std::string& value) {
  requireElement("setText");
  requireNoNul(value, "setText");
  pugi::xml_node n = P(node_);
  pugi::xml_node c = n.first_child();
  // A single text child keeps its node, so handles to it stay attached.
  if (c && !c.next_sibling() && c.type() == pugi::node_pcdata && !value.empty()) {
    c.set_value(value.c_str());
    return;
  }
  while (pugi::xml_node first = n.first_child()) doc_->detach(first);
  if (!value.empty()) n.append_child(pugi::node_pcdata).set_value(value.c_str());
}

// ---- XmlDocument

XmlDocument XmlDocument::create() { return XmlDocument(std::make_shared<XmlDocImpl>()); }

XmlDocument XmlDocument::parse(const std::string& text) { return XmlDocument(parseUtf8(text)); }

XmlDocument XmlDocument::parse(const std::string& text, const std::string& source) {
  try {
    return parse(text);
  } catch (const EXmlError& e) {
    // Errors without an offset are not parse errors and pass unchanged. A parse error is raised
    // again with the source in its message and the same position fields.
    if (e.Offset < 0) throw;
    throw EXmlError(source + " is not well-formed XML (line " + std::to_string(e.Line) + ", column " +
                        std::to_string(e.Column) + ": " + e.Reason + ")",
                    e.Offset, e.Line, e.Column, e.Reason);
  }
}

// Example: XmlFileSource("props file", "a.xml") gives The props file "a.xml".
std::string XmlFileSource(const std::string& kind, const std::string& path) { return "The " + kind + " \"" + path + "\""; }

XmlDocument XmlDocument::loadFromFile(const std::string& path, const std::string& kind) {
  return parse(ReadTextFile(path), XmlFileSource(kind, path));
}

XmlDocImpl& XmlDocument::impl() const {
  // Every XmlDocument member that goes through impl() raises on a null document.
  if (!impl_) throw EXmlError("XML document is nil");
  return *impl_;
}

XmlNode XmlDocument::documentElement() const {
  XmlDocImpl& d = impl();
  for (pugi::xml_node c : d.doc.children())
    if (c.type() == pugi::node_element && c != d.detached) return XmlNode(impl_, c.internal_object());
  return XmlNode();
}

XmlNode XmlDocument::createDocumentElement(const std::string& name) {
  requireName(name, "element");
  XmlDocImpl& d = impl();
  XmlNode old = documentElement();
  // The new root takes the old root's place, or goes before the holder so the holder stays last.
  // The old root is detached only after the insertion, so its handles survive as a detached
  // subtree.
  pugi::xml_node root = old ? d.doc.insert_child_before(name.c_str(), P(old.node_))
                            : d.detached ? d.doc.insert_child_before(name.c_str(), d.detached)
                                         : d.doc.append_child(name.c_str());
  if (old) d.detach(P(old.node_));
  return XmlNode(impl_, root.internal_object());
}

XmlNode XmlDocument::setDocumentElement(const XmlNode& source) {
  XmlDocImpl& d = impl();
  // isElement is false for a null node, so a null source is refused as well.
  if (!source.isElement()) throw EXmlError("setDocumentElement: the source is not an element");
  XmlNode old = documentElement();
  pugi::xml_node src = P(source.node_);
  // Copying before detaching lets source be the current root or a node inside it.
  pugi::xml_node root = old ? d.doc.insert_copy_before(src, P(old.node_))
                            : d.detached ? d.doc.insert_copy_before(src, d.detached)
                                         : d.doc.append_copy(src);
  if (old) d.detach(P(old.node_));
  return XmlNode(impl_, root.internal_object());
}

std::string XmlDocument::xml() const {
  XmlDocImpl& d = impl();
  StringWriter w;
  for (pugi::xml_node c : d.doc.children())
    if (c != d.detached) c.print(w, kIndent, kFormatFlags, pugi::encoding_utf8);
  return w.out;
}

void XmlDocument::saveToFile(const std::string& path) const {
  AtomicWriteFile(path, xml());  // a rewrite keeps the file's mode
}
