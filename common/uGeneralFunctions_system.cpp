// Version information, programs, network drives, addresses and memory: the
// helpers of the shared object that talk to the operating system.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Clock.h"
#include "ElfNote.h"
#include "Forms.h"
#include "KeldrunVersion.h"
#include "Process.h"
#include "SysUtils.h"
#include "uGeneralFunctions.h"
#include "uGeneralFunctions_trace.h"

TSystemSettings TSystemSettings::FromEnvironment() {
  const auto get = [](const char* name, const std::string& def) {
    const std::string v = GetEnvironmentVariable(name);
    return v.empty() ? def : v;
  };
  TSystemSettings s;
  s.IniFolder = get("KELDRUN_INI_DIR", ExePath());
  s.Opener = get("KELDRUN_OPENER", "xdg-open");
  s.MountProgram = get("KELDRUN_MOUNT", "mount.cifs");
  s.UnmountProgram = get("KELDRUN_UMOUNT", "umount");
  s.DrivesFolder = get("KELDRUN_DRIVES_DIR", "/mnt/keldrun");
  return s;
}

// ---- version information ----

std::string TGeneralFunctions::GetVersion(std::string sFileName) {
  std::string out;
  try {
    struct stat st{};
    if (::stat(sFileName.c_str(), &st) != 0) return out;
    std::optional<std::string> note = ReadElfNote(sFileName, KELDRUN_NOTE_OWNER, KELDRUN_NOTE_TYPE);
    if (!note) return out;  // no version information: no text
    while (!note->empty() && note->back() == '\0') note->pop_back();
    TStringList block;
    block.SetText(*note);
    out = "[Compiled on " + DateTimeToStr(UnixToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));

    // Four 16-bit numbers, as the original's two 32-bit halves hold them.
    TStringList parts;
    parts.Delimiter = '.';
    parts.StrictDelimiter = true;
    parts.SetDelimitedText(block.Values("\\FileVersion"));
    if (parts.Count() != 4) return out;
    std::string version;
    for (int i = 0; i < 4; ++i) {
      const int v = StrToInt(parts[i]);
      if (v < 0 || v > 0xFFFF) return out;
      version += (i ? "." : "") + IntToStr(v);
    }
    out += "] [File Version : " + version + "]";
    exeverno = version;

    const TTransRecArray translations = GetVersionTranslations(block);
    for (std::size_t i = 0; i < translations.size(); ++i) {
      const std::string key = GetTranslationKey(static_cast<std::int32_t>(i), translations);
      out += "] [Product Version : " + GetVersionString(block, key, "ProductVersion") + "]";
      AppVarComments = GetVersionString(block, key, "Comments");
      out += "[" + AppVarComments + "]";
    }
  } catch (const std::exception&) {
    // the text built so far
  }
  return out;
}

TTransRecArray TGeneralFunctions::GetVersionTranslations(const TStringList& block) {
  TTransRecArray out;
  TStringList entries;
  entries.Delimiter = ' ';
  entries.StrictDelimiter = true;
  entries.SetDelimitedText(block.Values("\\VarFileInfo\\Translation"));
  for (int i = 0; i < entries.Count(); ++i) {
    const std::string& e = entries[i];
    if (e.size() != 8 || e.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    TTransRec r;
    r.Lang = static_cast<std::uint16_t>(std::stoul(e.substr(0, 4), nullptr, 16));
    r.CharSet = static_cast<std::uint16_t>(std::stoul(e.substr(4), nullptr, 16));
    out.push_back(r);
  }
  return out;
}

std::string TGeneralFunctions::GetTranslationKey(std::int32_t index, const TTransRecArray& translations) {
  if (index < 0 || static_cast<std::size_t>(index) >= translations.size()) throw Exception("Assertion failure");
  char buf[16];
  std::snprintf(buf, sizeof buf, "%4.4x%4.4x", translations[static_cast<std::size_t>(index)].Lang,
                translations[static_cast<std::size_t>(index)].CharSet);
  return buf;
}

std::string TGeneralFunctions::GetVersionString(const TStringList& block, std::string key, std::string name) {
  return block.Values("\\StringFileInfo\\" + key + "\\" + name);
}

std::string TGeneralFunctions::GetRealExeName() { return ReadSymLink("/proc/self/exe"); }

// ---- running a file ----

bool TGeneralFunctions::ShellExecute_WithInfo(std::string FileWithPathName) {
  if (!FileExists(FileWithPathName)) return false;
  // A path without a folder, or one that looks like an option, gets "./" in
  // front, so that it is never searched on PATH or read as a switch.
  std::string path = FileWithPathName;
  if (path.find('/') == std::string::npos || path[0] == '-') path = "./" + path;
  struct stat st{};
  const bool program = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  const std::vector<std::string> byOpener{SystemSettings.Opener, path};
  std::vector<std::string> argv = program ? std::vector<std::string>{path} : byOpener;
  int err = 0;
  pid_t pid = StartProgram(argv, err);
  // The execute bit alone makes no program (files on a share are often all
  // 0755): what the kernel cannot run is a document for the opener.
  if (pid < 0 && program && err == ENOEXEC) {
    argv = byOpener;
    pid = StartProgram(argv, err);
  }
  const auto fail = [&](const std::string& msg) {
    GfTrace(*this, "ShellExecute_WithInfo - " + msg);
    GfLog(*this, "ShellExecute_WithInfo - " + msg);
    return false;
  };
  if (pid < 0) return fail("cannot start " + argv[0] + " for " + FileWithPathName + " - " + SysErrorMessage(err));
  int exitCode = 0;
  while (!ProgramEnded(pid, exitCode)) {
    if (Application.Terminated()) {
      ForgetProgram(pid);
      return true;
    }
    Sleep(20);
  }
  // The opener's status says whether the document was opened; a program's own
  // status is its result, not a failure to start it.
  if (argv.size() > 1 && exitCode != 0)
    return fail(argv[0] + " could not open " + FileWithPathName + " - exit status " + IntToStr(exitCode));
  return true;
}

// ---- network drives ----

namespace {

constexpr int kLogonFailure = EACCES;  // what the mount helper reports for a refused logon

std::string FirstLine(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return "";
}

// The failure of a run: the error number a mount helper names ("mount
// error(13): ..."), else the exit status; the message is its first line.
void RunFailure(const TProgramRun& run, int& code, std::string& message) {
  if (!run.Started) {
    code = run.StartError;
    message = SysErrorMessage(code);
    return;
  }
  code = run.ExitCode;
  const std::size_t at = run.ErrorText.find("error(");
  if (at != std::string::npos) {
    int n = 0;
    std::size_t i = at + 6;
    while (i < run.ErrorText.size() && i < at + 12 && run.ErrorText[i] >= '0' && run.ErrorText[i] <= '9')
      n = n * 10 + (run.ErrorText[i++] - '0');
    if (i > at + 6 && i < run.ErrorText.size() && run.ErrorText[i] == ')') code = n;
  }
  message = FirstLine(run.ErrorText);
  if (message.empty()) message = "exit status " + IntToStr(run.ExitCode);
}

// Characters that the mount options would split: "," ends an option, "%"
// starts a password; control characters have no place in a name.
bool UsableMapUser(const std::string& user) {
  for (const char c : user)
    if (c == ',' || c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (!secret.empty()) text = StringReplace(text, secret, "***", rfReplaceAll);
  return text;
}

// A drive's folder is in use when it is a mount point or holds anything (or
// something that is no folder has its name).
bool DriveInUse(const std::string& root, char letter) {
  struct stat rootSt{};
  const bool haveRoot = ::stat(root.c_str(), &rootSt) == 0;
  for (const char c : {static_cast<char>(letter - 'a' + 'A'), letter}) {
    const std::string path = root + c;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return true;
    if (haveRoot && st.st_dev != rootSt.st_dev) return true;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return true;
    bool any = false;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") {
        any = true;
        break;
      }
    }
    ::closedir(dir);
    if (any) return true;
  }
  return false;
}

}  // namespace

std::string TGeneralFunctions::DriveFolder(const std::string& drive) const {
  return IncludeTrailingPathDelimiter(SystemSettings.DrivesFolder) + UpperCase(drive.substr(0, 1));
}

bool TGeneralFunctions::IsAccessiblePath(std::string sPath) {
  if (sMapUserName.empty() || sMapPassword.empty()) return true;
  if (Zlm_MapDriveLetter.empty()) Zlm_MapDriveLetter = GetDriveLetter();
  const std::string drive = Zlm_MapDriveLetter;
  if (!sPath.empty() && (sPath.back() == '\\' || sPath.back() == '/')) sPath.pop_back();
  DisconnectMap(sPath, true);
  GfTrace(*this, "IsAccessiblePath - Connecting to Network Drive Starts.");
  GfTrace(*this, "Connecting " + drive);
  IsConnectMap = true;
  const bool result = ConnectMap(sPath, drive, sMapUserName, sMapPassword);
  GfTrace(*this, "IsAccessiblePath - Connecting to Network Drive Ends.");
  return result;
}

bool TGeneralFunctions::ConnectMap(std::string remote, std::string local, std::string user, std::string password) {
  struct Disarm {
    bool& flag;
    ~Disarm() { flag = false; }
  } disarm{IsConnectMap};
  GfTrace(*this, "ConnectMap Satrts " + TimeToStr(Now()));
  int code = 0;
  std::string message;
  if (local.empty()) {
    // No folder to mount on: there is no mapping without a drive here.
    code = EBUSY;
    message = "No free drive letter";
  } else if (!UsableMapUser(user)) {
    code = EINVAL;
    message = "The user name holds a character that the mount options would split";
  } else if (remote.empty() || remote[0] == '-') {
    code = EINVAL;
    message = "'" + remote + "' is no network path";
  } else {
    const std::string folder = DriveFolder(local);
    errno = 0;
    if (!ForceDirectories(folder)) {
      code = errno ? errno : EIO;
      message = "Cannot create " + folder + ": " + SysErrorMessage(code);
    } else {
      // The share as //server/share; the password only on the helper's standard
      // input, named by PASSWD_FD, never in its arguments or environment.
      const std::string share = StringReplace(remote, "\\", "/", rfReplaceAll);
      const TProgramRun run =
          RunProgram({SystemSettings.MountProgram, share, folder, "-o", "username=" + user}, password,
                     {"PASSWD", "PASSWD_FILE", "PASSWD2", "PASSWD2_FD", "PASSWD2_FILE"}, {{"PASSWD_FD", "0"}});
      if (!run.Started || run.ExitCode != 0) RunFailure(run, code, message);
    }
  }
  message = WithoutSecret(message, password);
  const bool result = code == 0;
  if (result) {
    GfTrace(*this, "Mapping Network Drive Success");
  } else {
    const std::string detail = IntToStr(code) + " - " + message;
    GfTrace(*this, "Mapping Network Drive " + detail);
    if (IsConnectMap) GfLogLine(*this, "Connecting Network Drive ER" + Zlm_logstr + "\\uGeneralFunctions\\ConnectMap - " + detail);
    if (code != kLogonFailure && IsConnectMap) {
      IsConnectMap = false;
      GfTrace(*this, "ConnectMap - " + detail);
      GfLog(*this, "ConnectMap - " + detail);
      throw Exception("ErrorCode." + IntToStr(code) + " NetWorkMapping connection problem.");
    }
  }
  GfTrace(*this, "ConnectMap ends " + TimeToStr(Now()));
  return result;
}

std::string TGeneralFunctions::GetDriveLetter() {
  GfTrace(*this, "GetDriveLetter Starts." + TimeToStr(Now()));
  std::string result;
  try {
    const std::string root = IncludeTrailingPathDelimiter(SystemSettings.DrivesFolder);
    for (const char c : std::string("zyxwvutsrqponmlkjihgfedcb")) {
      if (!DriveInUse(root, c)) {
        result = std::string(1, static_cast<char>(c - 'a' + 'A')) + ":";
        break;
      }
    }
  } catch (const Exception& e) {
    GfTrace(*this, "GetDriveLetter Error - " + e.Message);
    GfLog(*this, "GetDriveLetter Error - " + e.Message);
  }
  GfTrace(*this, "GetDriveLetter ends." + TimeToStr(Now()));
  return result;
}

bool TGeneralFunctions::DisconnectMap(std::string /*sPath*/, bool IsInitCall) {
  const std::string drive = Zlm_MapDriveLetter;
  if (drive.empty()) return false;
  bool result = false;
  try {
    GfTrace(*this, "DisconnectMap starts" + TimeToStr(Now()));
    GfTrace(*this, "Disconnecting " + drive);
    // One unmount stands for both the cancelled connection and "net use /del".
    const TProgramRun run = RunProgram({SystemSettings.UnmountProgram, DriveFolder(drive)}, "", {}, {});
    result = run.Started && run.ExitCode == 0;
    if (!result) {
      int code = 0;
      std::string message;
      RunFailure(run, code, message);
      GfTrace(*this, "Disconnecting Network Drive " + message);
      GfLog(*this, "DisconnectMap - " + message);
    }
  } catch (const std::exception&) {
    result = false;
  }
  if (!IsInitCall) Zlm_MapDriveLetter.clear();
  GfTrace(*this, "DisconnectMap ends" + TimeToStr(Now()));
  return result;
}

// ---- addresses and memory ----

std::string TGeneralFunctions::GetIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw EOSError(SysErrorMessage(errno), errno);
  std::string first, loopback;
  for (const ifaddrs* a = list; a && first.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) continue;
    if (a->ifa_flags & IFF_LOOPBACK) {
      if (loopback.empty()) loopback = buf;
    } else {
      first = buf;
    }
  }
  ::freeifaddrs(list);
  return first.empty() ? loopback : first;
}

std::string TGeneralFunctions::GetIPAddress() {
  const std::string none = "No. IP Address";
  try {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return none;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return none;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr;
    ::freeaddrinfo(res);
    return ok ? std::string(buf) : none;
  } catch (const Exception& e) {
    GfTrace(*this, "GetIPAddress error : " + e.Message);
    return none;
  }
}

void TGeneralFunctions::TrimAppMemorySize() {
  // The heap's free pages go back to the system, as the working-set trim does.
  ::malloc_trim(0);
}
