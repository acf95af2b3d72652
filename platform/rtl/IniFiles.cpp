/*
 * Reads and updates an INI file without keeping any of it between calls. ReadString loads, decodes
 * and scans the whole file each time. WriteString loads it, splits it into lines that keep their
 * own line ends, changes or inserts one line and writes every line back through AtomicWriteFile.
 * Both go through Classify, so the line the writer edits is the line the reader finds. Load tells
 * a missing file (Default, or a new file) apart from one that cannot be read (EIniFileException).
 */
#include "IniFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "SysUtils.h"
#include "TextFile.h"

namespace {

// One line's text with its line end kept apart, so that a rewrite puts back each line's own break.
struct Line {
  std::string text;
  std::string eol;  // "\r\n", "\n", "\r" or "" for a last line without one
};

enum class Kind { Other, Section, Key };

// What a line is; name is the trimmed section or key, value the trimmed value.
Kind Classify(const std::string& text, std::string& name, std::string& value) {
  const std::string t = Trim(text);
  if (t.empty() || t[0] == ';') return Kind::Other;
  // "[ Main ] x" gives Section "Main" because text after the first "]" is ignored; "[]" gives a
  // section with an empty name.
  if (t[0] == '[') {
    const std::size_t close = t.find(']');
    if (close == std::string::npos) return Kind::Other;
    name = Trim(t.substr(1, close - 1));
    return Kind::Section;
  }
  const std::size_t eq = t.find('=');
  // "k = v = w" splits at the first "=" into name "k" and value "v = w"; "=x" is a Key with an
  // empty name.
  if (eq == std::string::npos) return Kind::Other;
  name = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return Kind::Key;
}

// "a\r\nb\nc" gives ("a","\r\n"), ("b","\n"), ("c",""); a text that ends in a break yields no
// empty last line, and an empty text yields no lines.
std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    std::size_t len = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    lines.push_back({text.substr(start, i - start), text.substr(i, len)});
    // Skips the LF of a CR LF so that it does not end a second, empty line.
    i += len - 1;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back({text.substr(start), ""});
  return lines;
}

// The file's bytes; false when it does not exist.
bool Load(const std::string& path, std::string& bytes) {
  struct stat st{};
  // Only a stat failing with ENOENT counts as missing; any other stat failure falls through to the
  // read, whose error then surfaces as EIniFileException.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
  try {
    bytes = ReadFileBytes(path);
  } catch (const EInOutError& e) {
    throw EIniFileException(e.Message);
  }
  return true;
}

void Refuse(const std::string& file, const std::string& why) {
  throw EIniFileException("Unable to write to " + file + ": " + why);
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// A value inside one matching pair of double or single quotes.
bool Quoted(const std::string& v) { return v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]; }

}  // namespace

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  std::string bytes;
  if (!Load(FFileName, bytes)) return Default;
  const std::string section = Trim(Section), ident = Trim(Ident);
  bool inSection = false;
  for (const Line& l : SplitLines(DecodeTextBytes(bytes))) {
    std::string name, value;
    switch (Classify(l.text, name, value)) {
      // Every header resets inSection, so a key is found only under a header matching Section;
      // with repeated sections the first matching key line in the file wins.
      case Kind::Section: inSection = SameText(name, section); break;
      case Kind::Key:
        // A value 'a b' in single quotes comes back as a b; a lone 'a stays as it is.
        if (inSection && SameText(name, ident)) return Quoted(value) ? value.substr(1, value.size() - 2) : value;
        break;
      case Kind::Other: break;
    }
  }
  return Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  const std::string section = Trim(Section), ident = Trim(Ident);
  // Line breaks are tested on the untrimmed arguments, the key and section rules on the trimmed
  // ones; all checks run before the file is loaded, so a refused write leaves it untouched.
  if (HasLineBreak(Section) || HasLineBreak(Ident) || HasLineBreak(Value))
    Refuse(FFileName, "a section, key or value holds a line break");
  if (ident.empty() || ident.find('=') != std::string::npos || ident[0] == ';' || ident[0] == '[')
    Refuse(FFileName, "'" + ident + "' is not a valid key");
  if (section.find(']') != std::string::npos) Refuse(FFileName, "'" + section + "' is not a valid section");

  std::string bytes;
  Load(FFileName, bytes);
  // The UTF-8 mark is taken from the raw bytes and written back in front of the lines.
  const std::string bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? "\xEF\xBB\xBF" : "";
  std::vector<Line> lines = SplitLines(DecodeTextBytes(bytes));
  // The first line end found in the file is used for every added line; a file with none, or no
  // file, gets CR LF.
  std::string eol = "\r\n";
  for (const Line& l : lines) {
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  }

  // A value that is itself quoted gets one more pair, which the reader drops.
  std::string value = Trim(Value);
  // A value "x" with its quotes becomes ""x"", which ReadString returns as "x".
  if (Quoted(value)) value = value.front() + value + value.front();
  bool inSection = false, done = false;
  std::size_t insertAt = std::string::npos;  // after the last key of the first matching section
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, old;
    switch (Classify(lines[i].text, name, old)) {
      case Kind::Section:
        inSection = SameText(name, section);
        // Only the first matching header sets insertAt; after that it moves past each other key
        // met in a matching section, so a new key follows the last key rather than a blank or
        // comment line.
        if (inSection && insertAt == std::string::npos) insertAt = i + 1;
        break;
      case Kind::Key:
        if (!inSection) break;
        if (SameText(name, ident)) {
          // The line is rebuilt from the trimmed name, so the old spacing around "=" is not kept.
          lines[i].text = name + "=" + value;
          done = true;
        } else if (insertAt != std::string::npos && insertAt <= i) {
          insertAt = i + 1;
        }
        break;
      case Kind::Other: break;
    }
  }
  if (!done) {
    // A last line without a line end gets one before anything is placed after it, so the new line
    // does not run onto it.
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
    if (insertAt != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{ident + "=" + value, eol});
    } else {
      // A blank line separates the new section from earlier text unless the file already ends with
      // a blank line.
      if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back({"", eol});
      lines.push_back({"[" + section + "]", eol});
      lines.push_back({ident + "=" + value, eol});
    }
  }

  std::string out = bom;
  for (const Line& l : lines) out += l.text + l.eol;
  try {
    AtomicWriteFile(FFileName, out);  // a rewrite keeps the mode, a new file honours the umask
  } catch (const EInOutError& e) {
    // Rethrown so that callers meet only EIniFileException.
    throw EIniFileException(e.Message);
  }
}
