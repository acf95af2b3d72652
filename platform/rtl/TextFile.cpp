#include "TextFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "SysUtils.h"

namespace {

// A temporary file of the writer is named target + ".tmp" + six of these.
constexpr char kTempTag[] = ".tmp";
constexpr char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempLetterCount = 6;

std::string DecodeUtf16(const std::string& b, size_t start, bool bigEndian) {
  std::string out;
  out.reserve((b.size() - start) / 2 * 3 / 2);
  auto unit = [&](size_t i) -> char32_t {
    unsigned char lo = static_cast<unsigned char>(b[i + (bigEndian ? 1 : 0)]);
    unsigned char hi = static_cast<unsigned char>(b[i + (bigEndian ? 0 : 1)]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  size_t i = start;
  while (i + 1 < b.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < b.size()) {
      char32_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  if (i < b.size()) AppendUtf8(out, 0xFFFD);  // odd trailing byte
  return out;
}

[[noreturn]] void IoFail(const std::string& what, const std::string& path, int err) {
  throw EInOutError(what + " \"" + path + "\". " + SysErrorMessage(err), err);
}

TUniqueFd OpenRetry(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return TUniqueFd(fd);
}

// Writes all bytes; false with errno set on failure.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Closes fd of path; a failed close is a failed write.
void CloseWritten(TUniqueFd& fd, const std::string& path) {
  if (fd.Close() != 0 && errno != EINTR) IoFail("Cannot write file", path, errno);
}

// Creates (0666 less the umask) or opens path and writes bytes into it.
void WriteWhole(const std::string& path, const std::string& bytes, int extraFlags) {
  TUniqueFd fd = OpenRetry(path, O_WRONLY | O_CREAT | extraFlags, 0666);
  if (!fd) IoFail("Cannot open file", path, errno);
  if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) IoFail("Cannot write file", path, errno);
  CloseWritten(fd, path);
}

const char* FileKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

[[noreturn]] void NotRegular(const std::string& path, mode_t mode) {
  throw EInOutError("Cannot open file \"" + path + "\". It is " + FileKind(mode) + ", not a regular file",
                    S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EINVAL);
}

// Opens path with flags without ever waiting in the open, and refuses what is
// not a regular file, naming it. With O_NOFOLLOW a symbolic link in the file's
// place is refused as one. The descriptor blocks again and is closed on exec.
TUniqueFd OpenRegular(const std::string& path, int flags, mode_t mode) {
  // O_NONBLOCK: the open of a FIFO waits for the other end, that of some
  // devices for the device; neither may stall the caller.
  TUniqueFd fd = OpenRetry(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (!fd) {
    const int err = errno;
    struct stat st{};
    // A FIFO without a reader answers a write open with ENXIO.
    const int rc = (flags & O_NOFOLLOW) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (rc == 0 && !S_ISREG(st.st_mode)) NotRegular(path, st.st_mode);
    IoFail("Cannot open file", path, err);
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) IoFail("Cannot open file", path, errno);
  if (!S_ISREG(st.st_mode)) NotRegular(path, st.st_mode);
  const int fl = ::fcntl(fd.Get(), F_GETFL);
  if (fl != -1) ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::string DecodeTextBytes(const std::string& bytes) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return bytes.substr(3);
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) return DecodeUtf16(bytes, 2, false);
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) return DecodeUtf16(bytes, 2, true);
  return bytes;
}

int OpenRegularFile(const std::string& path, int access) {
  return OpenRegular(path, access & O_ACCMODE, 0).Release();
}

namespace {

TFileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

}  // namespace

bool TFileIdentity::operator==(const TFileIdentity& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

bool GetFileIdentity(const std::string& path, TFileIdentity& id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = IdentityOf(st);
  return true;
}

std::string ReadFileBytes(const std::string& path, size_t maxBytes) {
  TFileIdentity id;
  return ReadFileBytes(path, id, maxBytes);
}

std::string ReadFileBytes(const std::string& path, TFileIdentity& id, size_t maxBytes) {
  const TUniqueFd fd = OpenRegular(path, O_RDONLY, 0);
  struct stat st{};
  ::fstat(fd.Get(), &st);
  id = IdentityOf(st);
  auto tooLarge = [&] {
    throw EInOutError("File \"" + path + "\" is larger than " + std::to_string(maxBytes) + " bytes", EFBIG);
  };
  if (st.st_size > 0 && static_cast<uintmax_t>(st.st_size) > maxBytes) tooLarge();
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) IoFail("Cannot read file", path, errno);
    if (n == 0) break;
    // A file that grows while it is read, or one without a size, is held to the limit too.
    if (static_cast<size_t>(n) > maxBytes - data.size()) tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

std::string ReadTextFile(const std::string& path, size_t maxBytes) {
  return DecodeTextBytes(ReadFileBytes(path, maxBytes));
}

void WriteTextFile(const std::string& path, const std::string& text) { WriteWhole(path, text, O_TRUNC); }

void AppendTextLine(const std::string& path, const std::string& line) {
  // A symbolic link in the file's place is refused, its target untouched, and
  // so is a FIFO, folder, device or socket, at once.
  TUniqueFd fd = OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0666);
  // Appenders take turns, so a line is never split by another's, and a line
  // that could not be written whole (a full disk) is cut off again: the file
  // ends where it ended before, and the next line starts on a line of its own.
  // A lock that some other program keeps holds an append up a second at most.
  for (int wait = 0; wait < 100 && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0; ++wait) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(10000);
  }
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) IoFail("Cannot write file", path, errno);
  const std::string text = line + "\r\n";
  if (!WriteAll(fd.Get(), text.data(), text.size())) {
    const int err = errno;
    while (::ftruncate(fd.Get(), st.st_size) != 0 && errno == EINTR) {
    }
    IoFail("Cannot write file", path, err);
  }
  CloseWritten(fd, path);
}

void AtomicWriteFile(const std::string& path, const std::string& bytes, unsigned newMode) {
  TAtomicFileWriter w(path, newMode);
  w.Write(bytes.data(), bytes.size());
  w.Commit();
}

TAtomicFileWriter::TAtomicFileWriter(const std::string& path, unsigned newMode, bool durable)
    : FPath(path), FDurable(durable) {
  // A rewrite keeps the mode of the file it replaces.
  struct stat old{};
  const bool rewrite = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
  for (int attempt = 0; !FHandle; ++attempt) {
    FTemp = path + kTempTag;
    for (size_t i = 0; i < kTempLetterCount; ++i) FTemp += kTempLetters[rng() % (sizeof kTempLetters - 1)];
    // open(2) applies the umask (and a default ACL of the folder) to a new file's mode.
    FHandle = OpenRetry(FTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(newMode & 07777));
    if (!FHandle && (errno != EEXIST || attempt >= 100)) IoFail("Cannot create file", FTemp, errno);
  }
  if (rewrite && ::fchmod(FHandle.Get(), old.st_mode & 07777) != 0) Fail(errno);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (!FHandle) return;
  FHandle.Close();
  ::unlink(FTemp.c_str());
}

void TAtomicFileWriter::Fail(int err) {
  FHandle.Close();
  ::unlink(FTemp.c_str());
  IoFail("Cannot write file", FPath, err);
}

void TAtomicFileWriter::Write(const void* data, size_t count) {
  if (!FHandle) IoFail("Cannot write file", FPath, EBADF);
  if (!WriteAll(FHandle.Get(), static_cast<const char*>(data), count)) Fail(errno);
}

void TAtomicFileWriter::Close() {
  if (!FHandle) IoFail("Cannot write file", FPath, EBADF);
  if (FDurable && ::fsync(FHandle.Get()) != 0) Fail(errno);
  if (FHandle.Close() != 0 && errno != EINTR) {
    int err = errno;
    ::unlink(FTemp.c_str());
    IoFail("Cannot write file", FPath, err);
  }
}

void TAtomicFileWriter::Commit() {
  Close();
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0) {
    int err = errno;
    ::unlink(FTemp.c_str());
    IoFail("Cannot write file", FPath, err);
  }
  SyncFolder();
}

bool TAtomicFileWriter::CommitNew() {
  Close();
  // link(2) never replaces an existing name, a dangling symbolic link included.
  const int rc = ::link(FTemp.c_str(), FPath.c_str());
  const int err = errno;
  ::unlink(FTemp.c_str());
  if (rc != 0 && err == EEXIST) return false;
  if (rc != 0) IoFail("Cannot create file", FPath, err);
  SyncFolder();
  return true;
}

bool CreateNewFile(const std::string& path, const std::string& bytes, unsigned newMode) {
  TAtomicFileWriter w(path, newMode);
  w.Write(bytes.data(), bytes.size());
  return w.CommitNew();
}

// Makes the rename or link durable.
void TAtomicFileWriter::SyncFolder() {
  if (!FDurable) return;
  std::string dir = ExtractFileDir(FPath);
  const TUniqueFd dfd = OpenRetry(dir.empty() ? std::string(".") : dir, O_RDONLY | O_DIRECTORY, 0);
  if (dfd) {
    const int rc = ::fsync(dfd.Get());
    const int err = errno;
    if (rc != 0 && err != EINVAL && err != EROFS) IoFail("Cannot write file", FPath, err);
  }
}

std::vector<std::string> RemoveStaleTempFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::vector<std::string> failures;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno != ENOENT) failures.push_back("Cannot read the folder \"" + dir + "\": " + SysErrorMessage(errno));
    return failures;
  }
  // name + ".tmp" + six letters or digits, for one of the names.
  auto isTempOfOne = [&names](const std::string& entry) {
    const size_t tag = sizeof kTempTag - 1;
    for (const std::string& n : names) {
      const size_t stem = n.size() + tag;
      if (entry.size() == stem + kTempLetterCount && entry.compare(0, n.size(), n) == 0 &&
          entry.compare(n.size(), tag, kTempTag) == 0 &&
          entry.find_first_not_of(kTempLetters, stem) == std::string::npos)
        return true;
    }
    return false;
  };
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!isTempOfOne(name)) continue;
    // Only our own regular files: never a folder, a link or another user's file.
    struct stat st{};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
      continue;
    if (::unlinkat(::dirfd(d), name.c_str(), 0) != 0 && errno != ENOENT)
      failures.push_back("Cannot remove the temporary file \"" + IncludeTrailingPathDelimiter(dir) + name +
                         "\": " + SysErrorMessage(errno));
  }
  ::closedir(d);
  return failures;
}

std::vector<std::string> RemoveStaleTempFiles(const std::string& path) {
  return RemoveStaleTempFiles(ExtractFileDir(path), {ExtractFileName(path)});
}
