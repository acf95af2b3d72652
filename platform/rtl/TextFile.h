#pragma once
// Whole-file text reading and writing, appending trace lines, and safe rewrites.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Exceptions.h"

// Bytes to UTF-8 text: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE
// (the mark is dropped); without one the bytes are taken as UTF-8.
std::string DecodeTextBytes(const std::string& bytes);
// The whole file by the rule above; EInOutError when it cannot be read.
std::string ReadTextFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// The whole file as bytes; EInOutError when it cannot be read. A file of more
// than maxBytes is an EInOutError before it is read whole.
std::string ReadFileBytes(const std::string& path, size_t maxBytes = SIZE_MAX);
// Writes text as UTF-8 without a mark (creating or emptying the file); EInOutError on failure.
void WriteTextFile(const std::string& path, const std::string& text);
// Opens for append (creating the file), writes line and CR LF, closes; EInOutError on failure.
void AppendTextLine(const std::string& path, const std::string& line);
// Writes bytes to a temporary file in the same folder, syncs it and renames it
// over path, so path is either the old or the new content. EInOutError on
// failure; the temporary file is removed then.
void AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// A file rewritten in steps: Write puts bytes into a temporary file in the
// target's folder, Commit syncs it and renames it over the target. Destroyed
// without Commit (a failure on the way), it removes the temporary file and the
// target stays as it was. mode -1 keeps an existing target's mode and gives a
// new one 0666 less the umask. EInOutError on every failure.
class TAtomicFileWriter {
public:
  explicit TAtomicFileWriter(const std::string& path, int mode = -1);
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
  void Write(const void* data, size_t count);
  void Commit();

private:
  [[noreturn]] void Fail(int err);
  std::string FPath, FTemp;
  int FHandle = -1;
};
