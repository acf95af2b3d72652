#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "Classes.h"
#include "ElfNote.h"
#include "IniFiles.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "TextFile.h"

namespace fs = std::filesystem;

namespace {

// A Unix socket bound at path; -1 when it cannot be made.
int BoundSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
  path.copy(addr.sun_path, path.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(TextFiles, DecodeByByteOrderMark) {
  struct Case { std::string bytes; std::string want; };
  const Case cases[] = {
      {"abc", "abc"},
      {"\xEF\xBB\xBF" "abc", "abc"},
      {std::string("\xFF\xFE" "a\0\xAC\x20", 6), "a\xE2\x82\xAC"},
      {std::string("\xFE\xFF\0a\x20\xAC", 6), "a\xE2\x82\xAC"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\xFF\xFE\x3D\xD8" "a\0", 6), "\xEF\xBF\xBD" "a"},     // a lone surrogate
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTextBytes(c.bytes), c.want);
}

TEST(TextFiles, WriteReadAndAppend) {
  testsupport::TempDir tmp;
  const std::string path = tmp.str() + "t.txt";
  WriteTextFile(path, "caf\xC3\xA9\r\n");
  EXPECT_EQ(ReadTextFile(path), "caf\xC3\xA9\r\n");
  AppendTextLine(tmp.str() + "log.txt", "one");
  AppendTextLine(tmp.str() + "log.txt", "");
  AppendTextLine(tmp.str() + "log.txt", ">>two");
  EXPECT_EQ(testsupport::readFile(tmp.path() / "log.txt"), "one\r\n\r\n>>two\r\n");
  EXPECT_THROW(AppendTextLine(tmp.str() + "no/such/dir.txt", "x"), EInOutError);
  EXPECT_THROW(ReadTextFile(tmp.str() + "missing"), EInOutError);
  EXPECT_THROW(WriteTextFile(tmp.str(), "x"), EInOutError);
}

namespace {

// A tmpfs of a few pages mounted on a folder for the life of the object.
class SmallFileSystem {
public:
  explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
    ::mkdir(folder.c_str(), 0700);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0) mounted_ = true;
    else why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

private:
  std::string folder_, why_;
  bool mounted_ = false;
};

// Fills the file system of path with it, then frees the last freePages pages.
void FillLeaving(const std::string& path, int freePages) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'f');
  off_t size = 0;
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) size += 4096;
  ASSERT_EQ(::ftruncate(fd, size - 4096 * freePages), 0);
  ::close(fd);
}

}  // namespace

// An append that a full disk cuts short leaves the file as it was before it,
// raises the error, and the next append starts on a line of its own.
TEST(TextFiles, AppendToAFullDiskLeavesNoHalfLine) {
  testsupport::TempDir tmp;
  SmallFileSystem small(tmp.str() + "small");
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  const std::string log = tmp.str() + "small/servicemsg.txt", filler = tmp.str() + "small/filler";
  struct Case {
    size_t lineBytes;
    int freePages;
  };
  // The log's own page has room left, so the first write of each goes through in part.
  const Case cases[] = {{10000, 0}, {20000, 2}, {4095, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lineBytes) + " bytes, " + std::to_string(c.freePages) + " free pages");
    WriteTextFile(log, "first\r\n");
    FillLeaving(filler, c.freePages);
    try {
      AppendTextLine(log, std::string(c.lineBytes, 'x'));
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    // Sizes, not texts: a half line would fill the report.
    EXPECT_EQ(FileSizeOf(log), 7);
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    AppendTextLine(log, "next");
    const std::string after = testsupport::readFile(log);
    EXPECT_TRUE(after == "first\r\nnext\r\n") << after.size() << " bytes";
  }
}

// Another program that keeps the file locked holds an append up a moment, never for good.
TEST(TextFiles, AppendWaitsForALockHeldElsewhereOnlyAMoment) {
  testsupport::TempDir tmp;
  const std::string log = tmp.str() + "tracemsg.txt";
  AppendTextLine(log, "one");
  const int other = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  ::alarm(30);  // a hang ends the run
  AppendTextLine(log, "two");
  ::alarm(0);
  ::close(other);
  EXPECT_EQ(testsupport::readFile(log), "one\r\ntwo\r\n");
}

// A file over the limit is refused before it is read, also one that has no
// size to go by.
TEST(TextFiles, ReadWithALimit) {
  testsupport::TempDir tmp;
  const std::string path = tmp.str() + "t.pwd";
  testsupport::writeFile(path, std::string(100, '7'));
  EXPECT_EQ(ReadFileBytes(path, 100), std::string(100, '7'));
  EXPECT_EQ(ReadTextFile(path, 100), std::string(100, '7'));
  // /proc files are regular files that give no size.
  for (const std::string& p : {path, std::string("/proc/self/maps")}) {
    try {
      ReadFileBytes(p, 99);
      ADD_FAILURE() << p << ": no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message, "File \"" + p + "\" is larger than 99 bytes");
    }
  }
}

TEST(TextFiles, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  testsupport::TempDir tmp;
  const std::string path = tmp.str() + "props.xml";
  testsupport::writeFile(path, "old content that is longer");
  AtomicWriteFile(path, "new");
  EXPECT_EQ(testsupport::readFile(path), "new");
  AtomicWriteFile(tmp.str() + "secret.pwd", "s", 0600);
  struct stat st{};
  ASSERT_EQ(::stat((tmp.str() + "secret.pwd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A rename that cannot happen (the target is a folder) reports and cleans up.
  fs::create_directory(tmp.path() / "adir");
  fs::create_directory(tmp.path() / "adir" / "inner");
  EXPECT_THROW(AtomicWriteFile(tmp.str() + "adir", "x"), EInOutError);
  EXPECT_THROW(AtomicWriteFile(tmp.str() + "missing/f", "x"), EInOutError);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"adir", "props.xml", "secret.pwd"}));
}

TEST(TextFiles, AtomicWriterCommitsOrLeavesTheTargetAsItWas) {
  testsupport::TempDir tmp;
  const std::string path = tmp.str() + "data";
  const mode_t mask = ::umask(022);
  {
    TAtomicFileWriter w(path);
    w.Write("part", 4);
    w.Write("s", 1);
    w.Commit();
  }
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
  ::umask(mask);
  ::chmod(path.c_str(), 0604);
  {
    TAtomicFileWriter w(path);
    w.Write("dropped", 7);
  }
  EXPECT_EQ(testsupport::readFile(path), "parts");
  {
    TAtomicFileWriter w(path);
    w.Write("new", 3);
    w.Commit();
  }
  EXPECT_EQ(testsupport::readFile(path), "new");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);  // a rewrite keeps the mode
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

}  // namespace

TEST(TextFiles, NewFilesHonourTheUmaskAndRewritesKeepTheMode) {
  testsupport::TempDir tmp;
  const mode_t oldMask = ::umask(027);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    unsigned created;  // mode of the new file under umask 027
  } cases[] = {
      {"atomic", [](const std::string& p) { AtomicWriteFile(p, "x"); }, 0640},
      {"atomic secret", [](const std::string& p) { AtomicWriteFile(p, "x", 0600); }, 0600},
      {"atomic executable", [](const std::string& p) { AtomicWriteFile(p, "x", 0755); }, 0750},
      {"whole", [](const std::string& p) { WriteTextFile(p, "x"); }, 0640},
      {"append", [](const std::string& p) { AppendTextLine(p, "x"); }, 0640},
      {"stream", [](const std::string& p) { TFileStream(p, fmCreate).WriteBuffer("x", 1); }, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.str() + c.name;
    c.write(path);
    EXPECT_EQ(ModeOf(path), c.created) << std::oct << ModeOf(path);
    // A rewrite keeps the mode the file has, whatever a new one would get.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    c.write(path);
    EXPECT_EQ(ModeOf(path), 0604u) << std::oct << ModeOf(path);
  }
  ::umask(oldMask);
}

TEST(TextFiles, AppendsNeverFollowASymbolicLink) {
  testsupport::TempDir tmp;
  const std::string target = tmp.str() + "target.txt";
  testsupport::writeFile(target, "precious\n");
  const std::string fifo = tmp.str() + "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* link;
    std::string to;
  } cases[] = {{"to-file.txt", target}, {"dangling.txt", tmp.str() + "created-by-nobody.txt"}, {"to-fifo", fifo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string link = tmp.str() + c.link;
    ASSERT_EQ(::symlink(c.to.c_str(), link.c_str()), 0);
    EXPECT_EQ(testsupport::RaisedInChild([&] { AppendTextLine(link, "hostile"); }),
              "Cannot open file \"" + link + "\". It is a symbolic link, not a regular file");
  }
  EXPECT_EQ(testsupport::readFile(target), "precious\n");
  EXPECT_FALSE(fs::exists(tmp.str() + "created-by-nobody.txt"));
}

// An append opens without waiting: a FIFO (with or without a reader), a
// folder, a device or a socket in the file's place is refused at once with the
// file's name, and nothing is written into it.
TEST(TextFiles, AppendsRefuseWhatIsNotARegularFileAtOnce) {
  testsupport::TempDir tmp;
  const std::string fifo = tmp.str() + "pipe", read = tmp.str() + "read-pipe", folder = tmp.str() + "folder";
  const std::string sock = tmp.str() + "sock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(read.c_str(), 0600), 0);
  const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int sfd = BoundSocket(sock);
  ASSERT_GE(sfd, 0);
  struct Special {
    std::string path, kind;
  } specials[] = {{fifo, "a FIFO"}, {read, "a FIFO"}, {folder, "a folder"}, {"/dev/null", "a character device"},
                  {sock, "a socket"}};
  for (const Special& s : specials) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(testsupport::RaisedInChild([&] { AppendTextLine(s.path, "line"); }),
              "Cannot open file \"" + s.path + "\". It is " + s.kind + ", not a regular file");
  }
  char buf[8];
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0);  // no writer ever came: end of file, nothing read
  ::close(reader);
  ::close(sfd);
}

// Every reader opens through one rule: a FIFO (whose open would wait for a
// writer for ever), a folder, a device or a socket in a file's place is refused
// at once with the file's name.
TEST(TextFiles, ReadersRefuseWhatIsNotARegularFile) {
  testsupport::TempDir tmp;
  const std::string fifo = tmp.str() + "pipe", folder = tmp.str() + "folder", sock = tmp.str() + "sock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int sfd = BoundSocket(sock);
  ASSERT_GE(sfd, 0);
  struct Special {
    std::string path, kind;
  } specials[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {"/dev/zero", "a character device"}, {sock, "a socket"}};
  struct Reader {
    const char* name;
    std::function<void(const std::string&)> read;
  } readers[] = {
      {"bytes", [](const std::string& p) { ReadFileBytes(p, 1 << 20); }},
      {"text", [](const std::string& p) { ReadTextFile(p, 1 << 20); }},
      {"stream", [](const std::string& p) { TFileStream(p, fmOpenRead); }},
      {"stream read-write", [](const std::string& p) { TFileStream(p, fmOpenReadWrite); }},
      {"stream write", [](const std::string& p) { TFileStream(p, fmOpenWrite); }},
      {"lines", [](const std::string& p) { TStringList().LoadFromFile(p); }},
      {"memory", [](const std::string& p) { TMemoryStream().LoadFromFile(p); }},
      {"ini", [](const std::string& p) { TIniFile(p).ReadString("a", "b", "d"); }},
      {"ini write", [](const std::string& p) { TIniFile(p).WriteString("a", "b", "v"); }},
  };
  for (const Special& s : specials) {
    for (const Reader& r : readers) {
      SCOPED_TRACE(s.path + " " + r.name);
      const std::string message = testsupport::RaisedOnFifo(fifo, [&] { r.read(s.path); });
      EXPECT_EQ(message, "Cannot open file \"" + s.path + "\". It is " + s.kind + ", not a regular file");
    }
    std::optional<std::string> note;
    EXPECT_FALSE(testsupport::StuckOnFifo(fifo, [&] { note = ReadElfNote(s.path, "Keldrun", 1); })) << s.path;
    EXPECT_FALSE(note) << s.path;
  }
  ::close(sfd);
  // The descriptor of a regular file blocks again (reads wait for their bytes).
  testsupport::writeFile(tmp.str() + "plain", "x");
  const int fd = OpenRegularFile(tmp.str() + "plain");
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}
