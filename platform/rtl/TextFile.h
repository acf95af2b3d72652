#pragma once
// Whole-file text reading and writing, appending trace lines, and safe rewrites.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "UniqueFd.h"

// Opens an existing file for reading (or writing, with O_WRONLY or O_RDWR as
// access) without ever waiting in the open; a folder, FIFO, device or socket in
// the file's place is refused. Every file the system reads is opened here.
// The descriptor blocks again for reads and is closed on exec; EInOutError
// naming the file on any failure.
int OpenRegularFile(const std::string& path, int access = 0);
// Bytes to UTF-8 text: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE
// (the mark is dropped); without one the bytes are taken as UTF-8.
std::string DecodeTextBytes(const std::string& bytes);
// The whole file by the rule above; EInOutError when it cannot be read.
std::string ReadTextFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// The whole file as bytes; EInOutError when it cannot be read. A file of more
// than maxBytes is an EInOutError before it is read whole.
std::string ReadFileBytes(const std::string& path, size_t maxBytes = SIZE_MAX);

// What tells one content of a file from another without reading it: device,
// inode, size and the modification and change times. The atomic writer renames
// a new file over the old one, which changes the inode; a rewrite in place
// within one tick of the file system's clock that keeps the size is the one
// change it cannot see.
struct TFileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const TFileIdentity& o) const;
};
// The identity of the file at path (links followed); False when there is none.
bool GetFileIdentity(const std::string& path, TFileIdentity& id);
// As ReadFileBytes, and sets id to the identity of the file that was read.
std::string ReadFileBytes(const std::string& path, TFileIdentity& id, size_t maxBytes = SIZE_MAX);
// Writes text as UTF-8 without a mark (creating or emptying the file); EInOutError on failure.
// A new file is created 0666 less the umask.
void WriteTextFile(const std::string& path, const std::string& text);
// Opens for append (creating the file, 0666 less the umask), writes line and
// CR LF, closes; EInOutError on failure. Appends to one file take turns (an
// flock); after a write that fails part way (a full disk), the file is cut back
// to its size before the append. The open never waits: a FIFO, folder,
// device or socket in the file's place is refused at once with the file's
// name, and so is a symbolic link (appends never follow one).
void AppendTextLine(const std::string& path, const std::string& line);
// Writes bytes to a temporary file in the same folder, syncs it and renames it
// over path, so path is either the old or the new content. A rewrite keeps the
// old file's mode; a new file gets newMode less the umask (0600 for a file that
// can hold secrets). EInOutError on failure; the temporary file is removed then.
void AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned newMode = 0666);
// Creates path with bytes (whole or not at all; newMode less the umask) only
// when no file of that name exists: False then, and nothing is touched.
// EInOutError on other failures.
bool CreateNewFile(const std::string& path, const std::string& bytes, unsigned newMode = 0666);

// Removes the temporary files that writers of path killed before their commit
// left beside it: regular files of this user named path + ".tmp" and six
// letters or digits. Folders, links, other users' files and other names stay.
// Gives a message for each such file that could not be removed.
std::vector<std::string> RemoveStaleTempFiles(const std::string& path);
// The same for several files of one folder, in one pass over it.
std::vector<std::string> RemoveStaleTempFiles(const std::string& folder, const std::vector<std::string>& names);

// A file rewritten in steps: Write puts bytes into a temporary file in the
// target's folder, Commit syncs it and renames it over the target. Destroyed
// without Commit (a failure on the way), it removes the temporary file and the
// target stays as it was. A rewrite keeps the target's mode; a new target gets
// newMode less the umask. EInOutError on every failure. A writer that is not
// durable skips the syncs: the rename still replaces the target whole, but a
// crash may lose the new content (for copies whose source stays elsewhere).
class TAtomicFileWriter {
public:
  explicit TAtomicFileWriter(const std::string& path, unsigned newMode = 0666, bool durable = true);
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
  void Write(const void* data, size_t count);
  void Commit();
  // Like Commit, but only when no file of the target's name exists: False
  // then, and nothing is touched.
  bool CommitNew();

private:
  [[noreturn]] void Fail(int err);
  void Close();
  void SyncFolder();
  std::string FPath, FTemp;
  TUniqueFd FHandle;
  bool FDurable;
};
