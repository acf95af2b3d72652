#pragma once
// INI files: "[section]" lines, "key=value" lines below them, and comment
// lines whose first non-blank character is ";". Sections and keys match
// without regard to ASCII case and around blanks; values are trimmed, and a
// value inside one matching pair of double or single quotes is read without
// them (the blanks inside stay); the first match wins. A write rewrites the file atomically (temporary file and
// rename) and changes only the line of its key, or adds it; a new file is UTF-8
// with CR LF lines, an existing one keeps its line ends and a UTF-8 mark.
#include <string>

#include "Exceptions.h"

class EIniFileException : public Exception { public: using Exception::Exception; };

class TIniFile {
public:
  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

  // Default when the file, section or key is missing; EIniFileException when
  // the file exists but cannot be read.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
  // EIniFileException, with the file as it was, when the text cannot be stored
  // so that it reads back (CR or LF anywhere, an empty key, a key with "=" or
  // starting with ";" or "[", a section with "]") or the file cannot be written.
  // The value is trimmed; one that begins and ends with the same quote is
  // written inside one more pair of it, so that it reads back as given.
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

private:
  std::string FFileName;
};
