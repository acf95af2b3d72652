// The XML loader after the byte-order-mark reader: any bytes either load or
// raise the platform's XML error, and a loaded document written out reads
// back, and is written again as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TextFile.h"
#include "XmlDom.h"

namespace {

void walk(const XmlNode& n, int depth) {
  if (depth > 200) return;
  (void)n.nodeName();
  (void)n.textContent();
  try {
    (void)n.text();
  } catch (const EXmlError&) {
  }
  for (const XmlNode& c : n.childElements()) walk(c, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = DecodeTextBytes(bytes);
  XmlDocument doc;
  try {
    doc = XmlDocument::parse(text);
  } catch (const EXmlError& e) {
    if (e.Offset < 0 || e.Line < 1 || e.Column < 1) std::abort();
    return 0;
  }
  XmlNode root = doc.documentElement();
  if (root) walk(root, 0);
  // The reader keeps no text of blanks alone (nor does the platform's), so
  // the first rewrite may drop such text; from then on the text is stable.
  const std::string once = XmlDocument::parse(doc.xml()).xml();
  const std::string twice = XmlDocument::parse(once).xml();
  if (once != twice) std::abort();
  return 0;
}
