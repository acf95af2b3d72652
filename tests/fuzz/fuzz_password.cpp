// The stored-password reader: any content of a "<user>.pwd" file gives a
// password or the platform's error (nothing else escapes), and an error never
// quotes the file's text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SysUtils.h"
#include "TextFile.h"
#include "uDBManager.h"

namespace {

struct Folder {
  std::string dir;
  std::string file;
  TDBManager* manager = nullptr;
  TConnection record;

  Folder() {
    char tmpl[] = "/tmp/keldrun-fuzz-pwd.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    file = dir + "/u.pwd";
    // The manager's connections file goes to the current folder.
    if (!SetCurrentDir(dir)) std::abort();
    manager = new TDBManager();
    manager->gf->exepath = dir + "/";
    manager->gf->IsService = false;
    record.DbType = "mysql";
    manager->Connection = &record;
  }
};

Folder& folder() {
  static Folder* f = new Folder();  // lives to the end of the process
  return *f;
}

// The reader's message for a file holding bytes, or "" when it reads.
std::string messageFor(Folder& f, const std::string& bytes) {
  WriteTextFile(f.file, bytes);
  try {
    (void)f.manager->LoginPasswordFor("u");
  } catch (const Exception& e) {
    return e.Message;
  }
  return std::string();
}

// What the reader says for a few malformed files: its own words, which a
// fuzzed file may happen to hold too.
const std::string& ownWords(Folder& f) {
  static const std::string words = [&f] {
    std::string w = f.file;
    for (const char* text : {"x", "0", "00030100", "0001x1230000", "9999", "\xEF\xBB\xBFkeld", "00a100000000"})
      w += "\n" + messageFor(f, text);
    return w;
  }();
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Folder& f = folder();
  const std::string& words = ownWords(f);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string message = messageFor(f, bytes);
  // A malformed file is named, never shown: no four characters of its text
  // reach the message unless the reader says them for any file.
  const std::string text = Trim(DecodeTextBytes(bytes));
  for (size_t at = 0; at + 4 <= text.size() && !message.empty(); ++at) {
    const std::string run = text.substr(at, 4);
    if (message.find(run) != std::string::npos && words.find(run) == std::string::npos) std::abort();
  }
  return 0;
}
