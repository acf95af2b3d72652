#pragma once
// A small XML document object model over pugixml. Documents and nodes are
// handles: copying one shares the same document, and a node handle keeps its
// document alive after every document handle is gone. A node removed from its
// parent stays valid as a detached node of its document.
//
// Handles are null until assigned. Queries on a null node give neutral
// results (null node, empty text, false); changing a null node or using a null
// document raises EXmlError.
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"

namespace pugi { struct xml_node_struct; }

// Parse failures, invalid names and misuse of the model. For a parse failure
// Offset is the byte offset of the error in the text, Line and Column (from 1,
// column in characters) its position and Reason what is wrong there;
// otherwise Offset is -1.
class EXmlError : public Exception {
public:
  explicit EXmlError(std::string msg, long offset = -1, int line = 0, int column = 0, std::string reason = {})
      : Exception(std::move(msg)), Offset(offset), Line(line), Column(column), Reason(std::move(reason)) {}
  long Offset;
  int Line;
  int Column;
  std::string Reason;
};

enum class XmlNodeKind { Null, Element, Text, CData, Comment, ProcessingInstruction, Declaration, Doctype };

struct XmlDocImpl;

class XmlNode {
public:
  XmlNode() = default;

  bool isNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  XmlNodeKind kind() const;
  bool isElement() const { return kind() == XmlNodeKind::Element; }
  // Element tag; "#text", "#cdata-section", "#comment" for the other kinds.
  std::string nodeName() const;

  // Children. childElements lists the element children in document order;
  // firstChild is the first child of any kind.
  std::vector<XmlNode> childElements() const;
  bool hasChildNodes() const;
  XmlNode firstChild() const;
  // The first child element with exactly this name / with this name under
  // ASCII case folding; null when there is none.
  XmlNode findChild(const std::string& name) const;
  XmlNode findChildNoCase(const std::string& name) const;

  // A new element at the end of the children. The name must be a valid XML name.
  XmlNode addChild(const std::string& name);
  // A deep copy of source (from any document) at the end of the children.
  XmlNode appendCopy(const XmlNode& source);
  // Detaches child (which must be a child of this node).
  void removeChild(const XmlNode& child);
  // A deep copy of this node as the top node of a new document of its own.
  XmlNode cloneNode() const;

  // Attributes; attribute() is empty text when the attribute is missing.
  bool hasAttribute(const std::string& name) const;
  std::string attribute(const std::string& name) const;
  void setAttribute(const std::string& name, const std::string& value);
  void removeAttribute(const std::string& name);

  // Text of an element: empty without children, the value of a single text
  // child; an element holding anything else raises EXmlError. For a text or
  // comment node, its value.
  std::string text() const;
  // All text below this node, concatenated in document order.
  std::string textContent() const;
  // Replaces the children of an element with one text node (none for "").
  void setText(const std::string& value);

  bool operator==(const XmlNode& other) const { return node_ == other.node_; }
  bool operator!=(const XmlNode& other) const { return node_ != other.node_; }

private:
  friend class XmlDocument;
  XmlNode(std::shared_ptr<XmlDocImpl> doc, pugi::xml_node_struct* node) : doc_(std::move(doc)), node_(node) {}
  void requireElement(const char* what) const;

  std::shared_ptr<XmlDocImpl> doc_;
  pugi::xml_node_struct* node_ = nullptr;
};

class XmlDocument {
public:
  XmlDocument() = default;

  // A new document without content.
  static XmlDocument create();
  // Parses UTF-8 text (a leading byte-order mark is skipped). Raises EXmlError.
  static XmlDocument parse(const std::string& text);
  // The same for text that came from source, which a parse failure names:
  // "<source> is not well-formed XML (line 3, column 16: <what is wrong>)".
  static XmlDocument parse(const std::string& text, const std::string& source);
  // Reads a file: a byte-order mark selects UTF-8 or UTF-16 (LE/BE), without
  // one the text is UTF-8. Raises EInOutError when unreadable, EXmlError when
  // not well-formed; both name the file, the latter as
  // "The <kind> \"<path>\" is not well-formed XML (...)".
  static XmlDocument loadFromFile(const std::string& path, const std::string& kind = "file");

  bool isNull() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }

  // The root element; null when the document has none.
  XmlNode documentElement() const;
  // A new empty root element, replacing the old one.
  XmlNode createDocumentElement(const std::string& name);
  // A deep copy of source (from any document) as the new root element.
  XmlNode setDocumentElement(const XmlNode& source);

  // The document as text, as saveToFile writes it (UTF-8, indented).
  std::string xml() const;
  // Writes the document to a temporary file in the target's folder and renames
  // it over the target (keeping an existing file's mode). Raises EInOutError on
  // failure; the target is then unchanged.
  void saveToFile(const std::string& path) const;

  bool operator==(const XmlDocument& other) const { return impl_ == other.impl_; }

private:
  explicit XmlDocument(std::shared_ptr<XmlDocImpl> impl) : impl_(std::move(impl)) {}
  XmlDocImpl& impl() const;

  std::shared_ptr<XmlDocImpl> impl_;
};

// How a file of the given kind is named in messages: The <kind> "<path>".
std::string XmlFileSource(const std::string& kind, const std::string& path);

// True when name is a valid XML 1.0 element or attribute name.
bool IsValidXmlName(const std::string& name);
