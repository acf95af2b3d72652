// Files, folders, list files, INI files and XML nodes; the small text rules
// that go with them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>

#include "FileFind.h"
#include "IniFiles.h"
#include "SysUtils.h"
#include "uCompress.h"
#include "uGeneralFunctions.h"
#include "uGeneralFunctions_trace.h"

namespace {

// Length of the UTF-8 sequence that starts at s[i] (1 for a broken one).
std::size_t SeqLen(const std::string& s, std::size_t i) {
  // A lead byte below 0xC0 (ASCII or a stray continuation byte) counts as 1, and so does a
  // sequence that would run past the end. For example, é (0xC3 0xA9) counts as 2.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return i + len <= s.size() ? len : 1;
}

// True only for exactly one character: "," passes, while ",," and "" do not.
bool OneCharacter(const std::string& s) { return !s.empty() && SeqLen(s, 0) == s.size(); }

// The text of an element when it is plain text; nothing for mixed content.
bool TextEquals(const XmlNode& node, const std::string& value) {
  try {
    // An EXmlError raised by text() counts as no match, so such a child is skipped instead of
    // ending the search.
    return node.text() == value;
  } catch (const EXmlError&) {
    return false;
  }
}

// Read-only means that the owner may not write; a missing file counts as
// read-only, as the failed attribute query of the original has every bit set.
bool ReadOnlyBit(const std::string& path, mode_t* mode = nullptr) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return true;
  // Only the permission bits are handed out, and only when stat succeeded.
  if (mode) *mode = st.st_mode & 07777;
  return (st.st_mode & S_IWUSR) == 0;
}

bool OlderThan(const TSearchRec& a, const TSearchRec& b) {
  // Seconds are compared first, then nanoseconds.
  if (a.WriteTime.tv_sec != b.WriteTime.tv_sec) return a.WriteTime.tv_sec < b.WriteTime.tv_sec;
  return a.WriteTime.tv_nsec < b.WriteTime.tv_nsec;
}

}  // namespace

// ---- text rules ----

bool TGeneralFunctions::IsValidEmailid(std::string Mailid) {
  // Only the first "@" splits the address; a second "@" lands in the domain and fails the
  // character test.
  const int p = Pos("@", Mailid);
  if (p == 0 || Pos("..", Mailid) > 0) return false;
  const std::string local = Copy(Mailid, 1, p - 1);
  const std::string domain = Copy(Mailid, p + 1);
  // Bytes stand for characters here: any other character fails the character test.
  const std::size_t n = domain.size();
  if (n < 4 || domain.find('.') == std::string::npos) return false;
  // A domain needs a dot, must not start or end with one, and needs at least two characters after
  // its last dot. So "bb.co" passes, while "bb.c" and "b.c" fail.
  if (domain[0] == '.' || domain[n - 1] == '.' || domain[n - 2] == '.') return false;
  static const std::string allowed = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
  return IsAlphaNumeric(local, allowed) && IsAlphaNumeric(domain, allowed);
}

std::unique_ptr<TStringList> TGeneralFunctions::SplitString(std::string S, std::string Delimiter) {
  auto list = std::make_unique<TStringList>();
  std::string piece;
  // A delimiter longer than one character never matches, so the whole text becomes one piece.
  const bool can = OneCharacter(Delimiter);
  for (std::size_t i = 0; i < S.size();) {
    const std::size_t len = SeqLen(S, i);
    if (can && S.compare(i, len, Delimiter) == 0) {
      list->Add(piece);
      piece.clear();
    } else {
      piece.append(S, i, len);
    }
    i += len;
  }
  // Inner and leading empty pieces are kept, but a trailing one is dropped: "a,,b," gives "a", "",
  // "b".
  if (!piece.empty()) list->Add(piece);
  return list;
}

std::string TGeneralFunctions::ReadFileName(std::string FileWithPath, std::string& pFilePath) {
  // A name without any separator is returned as is, and pFilePath is left untouched.
  if (FileWithPath.find_first_of("\\/") == std::string::npos) return FileWithPath;
  // The last character is not looked at: a trailing separator stays with the name.
  for (std::size_t i = FileWithPath.size() - 1; i-- > 0;) {
    if (FileWithPath[i] == '\\' || FileWithPath[i] == '/') {
      pFilePath = FileWithPath.substr(0, i + 1);
      return FileWithPath.substr(i + 1);
    }
  }
  return "";
}

std::string TGeneralFunctions::MakeFormatString(std::int32_t Width, std::int32_t Decimals) {
  // The count is built in 64 bits so a negative Width cannot wrap. Width 10 with Decimals 2 gives
  // 6 hashes, then "0", the separator and "00", for "######0.00".
  const std::int64_t k = static_cast<std::int64_t>(Width) - Decimals - (Decimals > 0 ? 2 : 0);
  std::string out = k > 0 ? std::string(static_cast<std::size_t>(k), '#') : std::string();
  if (Decimals > 0) out += "0" + LocDecimalSeparator + std::string(static_cast<std::size_t>(Decimals), '0');
  return out;
}

double TGeneralFunctions::PRound(double num, std::int32_t d) {
  std::string s = Trim(FloatToStr(num));
  // s becomes the characters after the decimal separator in the number's own text, or the whole
  // text when there is none; n is how many places that is.
  const int sep = LocDecimalSeparator.empty() ? 0 : Pos(LocDecimalSeparator, s);
  if (sep > 0) s = s.substr(static_cast<std::size_t>(sep - 1) + LocDecimalSeparator.size());
  const auto n = static_cast<std::int64_t>(s.size());
  if (num == 0) return StrToFloat("0" + LocDecimalSeparator + "0");
  // A number with fewer places than d is returned unchanged.
  if (n < d) return num;
  // Both powers as 4-byte floats; places beyond their range would make the steps
  // below NaN: the number stays as it is then.
  const double bigScale = std::pow(10.0, static_cast<double>(n));
  const double bigStep = std::pow(10.0, static_cast<double>(n) - d);
  if (!(bigScale <= FLT_MAX) || !(bigStep <= FLT_MAX)) return num;
  const double scale = static_cast<float>(bigScale), step = static_cast<float>(bigStep);
  double x = num * scale;
  if (!std::isfinite(x)) return num;
  // r is the part of the scaled value below one step. For num 1.235 and d 2: n is 3, scale 1000
  // and step 10, x is about 1235 and r about 5, so x rounds up to 1240 and 1.24 is returned.
  const double r = x - std::trunc(x / step) * step;
  if (r >= step / 2)
    x = x + (step - r);
  else
    x = x - r;
  return x / scale;
}

std::string TGeneralFunctions::GetValueFromStringList(std::string InputStr, std::string ValSide) {
  const int p = Pos("=", InputStr);
  // The split is at the first "=". The "r" side with no "=" gives the whole trimmed text, and " a
  // = b " with "l" gives "a".
  if (ValSide == "r") return p == 0 ? Trim(InputStr) : Trim(Copy(InputStr, p + 1));
  if (ValSide == "l") return p == 0 ? "" : Trim(Copy(InputStr, 1, p - 1));
  // Any side other than "l" or "r" gives an empty result.
  return "";
}

std::int32_t TGeneralFunctions::SubStringOccurences(const std::string subString, const std::string sourceString,
                                                     bool caseSensitive) {
  if (subString.empty()) return 0;
  const std::string sub = caseSensitive ? subString : LowerCase(subString);
  const std::string src = caseSensitive ? sourceString : LowerCase(sourceString);
  std::int32_t count = 0;
  // Occurrences are counted without overlap, so "aa" occurs twice in "aaaa".
  for (std::size_t p = src.find(sub); p != std::string::npos; p = src.find(sub, p + sub.size())) ++count;
  return count;
}

std::string TGeneralFunctions::getValueBetweenCurlyBraces(std::string dccaptionStr) {
  std::string work = std::move(dccaptionStr), result;
  // Each round takes the text between the first "{" and the first "}", then drops everything
  // through that "}". "x{a}y{b}z" gives "a,b"; text after the last brace is ignored.
  while (work.find('{') != std::string::npos && work.find('}') != std::string::npos) {
    const std::size_t open = work.find('{'), close = work.find('}');
    const std::string piece = close > open ? work.substr(open + 1, close - open - 1) : "";
    if (!result.empty()) result += ",";
    result += piece;
    work.erase(0, close + 1);
  }
  return result;
}

std::string TGeneralFunctions::ReplaceStr(std::string s, std::string findstr, std::string replstr) {
  if (findstr.empty()) return s;
  // A replacement that holds the searched text would be found again for ever:
  // then one pass from left to right.
  if (replstr.find(findstr) != std::string::npos) return StringReplace(s, findstr, replstr, rfReplaceAll);
  // Searching the changed text again from its start: an occurrence can begin
  // no earlier than findstr's length - 1 before the last replacement.
  const std::size_t maxRounds = (s.size() + 16) * (s.size() + 16), maxSize = 16 * s.size() + 65536;
  std::size_t from = 0, rounds = 0;
  // For example, s "aab" with "ab" replaced by "b" gives "ab" after one round, and the rescan then
  // finds "ab" again and gives "b".
  for (std::size_t p = s.find(findstr); p != std::string::npos; p = s.find(findstr, from)) {
    s.replace(p, findstr.size(), replstr);
    from = p >= findstr.size() - 1 ? p - (findstr.size() - 1) : 0;
    // The limits grow with the input size; a replacement chain that keeps going past them raises
    // instead of looping.
    if (++rounds > maxRounds || s.size() > maxSize)
      throw Exception("Replacing '" + findstr + "' with '" + replstr + "' does not come to an end");
  }
  return s;
}

std::int32_t TGeneralFunctions::PosOfLastSeperator(std::string Str, std::string Seperator) {
  // The result is the 1-based character position, not the byte position: "é/x" with "/" gives 2.
  // It is 0 when the separator is absent or is not exactly one character.
  if (!OneCharacter(Seperator)) return 0;
  std::int32_t pos = 0, last = 0;
  for (std::size_t i = 0; i < Str.size();) {
    const std::size_t len = SeqLen(Str, i);
    ++pos;
    if (Str.compare(i, len, Seperator) == 0) last = pos;
    i += len;
  }
  return last;
}

// ---- INI and list files ----

namespace {

std::string IniPath(const TSystemSettings& settings, const std::string& name) {
  // With no INI folder configured, the file sits next to the executable.
  return IncludeTrailingPathDelimiter(settings.IniFolder.empty() ? ExePath() : settings.IniFolder) + name;
}

}  // namespace

void TGeneralFunctions::IWrite(std::string ININame, std::string Context, std::string RegistryString,
                               std::string KeyValue) {
  // Each call opens the file by path; nothing is kept between calls.
  TIniFile(IniPath(SystemSettings, ININame)).WriteString(Context, RegistryString, KeyValue);
}

std::string TGeneralFunctions::IRead(std::string ININame, std::string Context, std::string RegistryString) {
  // A missing section or key reads as "".
  return TIniFile(IniPath(SystemSettings, ININame)).ReadString(Context, RegistryString, "");
}

std::string TGeneralFunctions::ReadListFile(std::string filename, std::string key) {
  if (!FileExists(filename)) return "";
  TStringList lines;
  lines.LoadFromFile(filename);
  // The file is read as name=value lines, and the value of key is returned.
  return lines.Values(key);
}

// ---- XML nodes: direct children, in document order, the first match ----

XmlNode TGeneralFunctions::SeekNode(XmlNode N, std::string Name, std::string Attr, std::string Value) {
  // Only direct children are searched. The attribute's presence is tested before it is read, and
  // the first match in document order is returned; a null node means none matched.
  for (const XmlNode& child : N.childElements())
    if (child.hasAttribute(Attr) && child.nodeName() == Name && child.attribute(Attr) == Value) return child;
  return XmlNode();
}

XmlNode TGeneralFunctions::SeekNode(XmlNode N, std::string Name, std::string Value) {
  for (const XmlNode& child : N.childElements())
    if (child.nodeName() == Name && TextEquals(child, Value)) return child;
  return XmlNode();
}

XmlNode TGeneralFunctions::FindNode(XmlNode n, std::string name) { return n.findChildNoCase(name); }

XmlNode TGeneralFunctions::writenode(XmlNode pnode, std::string name, std::string value) {
  // The first child with that name is reused and its text overwritten; a new one is added only
  // when there is none.
  XmlNode child = pnode.findChild(name);
  if (child.isNull()) child = pnode.addChild(name);
  child.setText(value);
  return child;
}

// ---- files and folders ----

void TGeneralFunctions::DeleteFilesFromFolder(std::string PathWithPattern) {
  std::string folder, mask;
  SplitPathMask(PathWithPattern, folder, mask);
  for (const TSearchRec& r : FindFiles(folder, mask))
    if (!r.Directory) DeleteFile(folder + r.Name);
}

bool TGeneralFunctions::FileIsReadOnly(std::string FileName) { return ReadOnlyBit(FileName); }

bool TGeneralFunctions::RemoveReadOnly(const std::string FileName) {
  mode_t mode = 0;
  // A file that is already writable returns true at once. The chmod result is not checked; the
  // file is queried again instead, so a missing file gives false.
  if (!ReadOnlyBit(FileName, &mode)) return true;
  ::chmod(FileName.c_str(), mode | S_IWUSR);
  return !ReadOnlyBit(FileName);
}

void TGeneralFunctions::DeleteReadOnlyFile(std::string ReadOnlyFile) {
  mode_t mode = 0;
  // A writable file is left alone and not deleted here.
  if (!ReadOnlyBit(ReadOnlyFile, &mode)) return;
  try {
    GfTrace(*this, "Removing ReadOnly mode from the file");
    ::chmod(ReadOnlyFile.c_str(), mode | S_IWUSR);
    GfTrace(*this, "Deleting the file again");
    if (::unlink(ReadOnlyFile.c_str()) != 0) throw EOSError(SysErrorMessage(errno), errno);
    GfTrace(*this, "File has been deleted successfully.");
  } catch (const Exception& e) {
    GfTrace(*this, "Error while deleting file " + ReadOnlyFile);
    GfTrace(*this, "Error : " + e.Message);
    // Failures are traced and logged, never rethrown to the caller.
    GfLogLine(*this, "uGeneralFunction\\DeleteReadOnlyFile - Error : " + e.Message);
  }
}

bool TGeneralFunctions::IsDirectoryEmpty(const std::string directory) {
  for (const TSearchRec& r : FindFiles(directory, "*")) {
    // Any thumbs.db, in any letter case, is deleted while checking, so a folder holding only that
    // file counts as empty and ends up empty.
    if (LowerCase(r.Name) == "thumbs.db") {
      DeleteFile(IncludeTrailingPathDelimiter(directory) + r.Name);
    } else if (r.Name != "." && r.Name != "..") {
      return false;
    }
  }
  return true;
}

void TGeneralFunctions::DeleteDirectories(std::string DirName) {
  try {
    // The walk climbs from the given folder, deleting each empty one, until it reaches a missing
    // or non-empty folder or a path with no "/". "/a/b/c/" removes c, then tries "/a/b" and "/a".
    while (!DirName.empty()) {
      if (!DirectoryExists(DirName) || !IsDirectoryEmpty(DirName)) return;
      if (DirName.back() == '/') DirName.pop_back();
      RemoveDir(DirName);
      const std::int32_t p = PosOfLastSeperator(DirName, "/");
      if (p <= 0) return;
      DirName = Utf8Copy(DirName, 1, p - 1);
    }
  } catch (const std::exception&) {
    // any failure ends the walk
  }
}

// Only .res and .cls files directly in StartPath/Structures/AppName/ are removed.
void TGeneralFunctions::DeleteStructureResource() {
  const std::string folder = StartPath + "Structures/" + AppName + "/";
  for (const char* mask : {"*.res", "*.cls"})
    for (const TSearchRec& r : FindFiles(folder, mask))
      if (r.Name != "." && r.Name != "..") DeleteFile(folder + r.Name);
}

std::int64_t TGeneralFunctions::FileSize(std::string fileName) {
  std::string folder, mask;
  // For a folder, every entry in it is summed; otherwise the path is read as folder plus mask.
  // When nothing is found, the result is 0.
  if (DirectoryExists(fileName)) {
    folder = IncludeTrailingPathDelimiter(fileName);
    mask = "*";
  } else {
    SplitPathMask(fileName, folder, mask);
  }
  std::int64_t total = 0;
  for (const TSearchRec& r : FindFiles(folder, mask)) total += r.Size;
  return total;
}

void TGeneralFunctions::GetSortedFileList(TStringList* fl, std::string fpath) {
  if (!fl) throw Exception("GetSortedFileList needs a list to fill");
  std::string folder, mask;
  SplitPathMask(fpath, folder, mask);
  std::vector<TSearchRec> found = FindFiles(folder, mask);
  // The list is oldest first by write time; the stable sort keeps entries with equal times in the
  // order they were found.
  std::stable_sort(found.begin(), found.end(), OlderThan);
  fl->Clear();
  for (const TSearchRec& r : found) fl->Add(r.Name);
}

bool TGeneralFunctions::IsFileInUse(std::string FileName) {
  if (!FileExists(FileName)) return false;
  // No exclusive opens here: a file counts as in use when it cannot be opened
  // for reading and writing or another holder has a lock on it.
  const int fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!busy) {
    struct flock lk{};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    // A zeroed l_len locks the whole file. Both locks belong to this descriptor and end when it is
    // closed.
    busy = ::fcntl(fd, F_OFD_SETLK, &lk) != 0;
  }
  ::close(fd);
  return busy;
}

bool TGeneralFunctions::CheckIfCompressedFile(std::string PFileName) {
  // The test is case-sensitive and on the file name only, not on the folder.
  return ExtractFileName(PFileName).compare(0, 3, "c__") == 0;
}

std::string TGeneralFunctions::DeCompressFile(std::string PFileName) {
  const std::string name = ExtractFileName(PFileName);
  // A file that does not exist is returned unchanged, with no check of its prefix.
  if (!FileExists(PFileName)) return PFileName;
  // The plain twin drops the first three characters of the name, whatever they are.
  if (Utf8Length(name) <= 3) throw Exception("'" + PFileName + "' has no name left to unpack to");
  // "dir/c__data.xml" unpacks to "dir/data.xml"; the character-based copy keeps multibyte names
  // whole.
  const std::string target = ExtractFilePath(PFileName) + Utf8Copy(name, 4, Utf8Length(name));
  // A failed unpacking raises and leaves the target as it was.
  TCompress().DecompressFile(PFileName, target);
  return target;
}
