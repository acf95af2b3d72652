/*
 * Implements TRegistry over the Win32-style registry calls, with one key open at a time in
 * FCurrentKey and its path in FCurrentPath. Key names resolve against that key or against
 * FRootKey. FAccess carries the access mask and view flags into every open and create, and a
 * CheckVersion request adds the other view's flag to it for later calls as well. Copying, moving
 * and deleting keys point FCurrentKey at other handles for a while and restore it through Finally,
 * so helpers that read the current key work on those handles. Typed values pass through WriteRaw
 * and ReadRaw, which raise ERegistryException on failure, and strings are stored as UTF-16LE.
 */
#include "Reg32vs64.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "SysUtils.h"

namespace {

// Runs a step when the scope ends, also when it ends by an exception.
template <class F>
class Finally {
public:
  explicit Finally(F f) : f_(std::move(f)) {}
  // The step runs inside a destructor, so it must not throw; a throw during unwinding would end
  // the program.
  ~Finally() { f_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

private:
  F f_;
};

// Both view bits together. DeleteKey keeps only these bits of FAccess, so a deletion targets the
// same view the key was opened in.
constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

DWORD WindowsType(TRegDataType t) {
  switch (t) {
    case rdString: return REG_SZ;
    case rdExpandString: return REG_EXPAND_SZ;
    case rdInteger: return REG_DWORD;
    case rdBinary: return REG_BINARY;
    // rdUnknown, and any other enum value, is stored with the REG_NONE tag.
    default: return REG_NONE;
  }
}

// Any stored type other than these four reads back as rdUnknown. CopyValue and RenameValue carry
// the raw DWORD instead, so such types survive a copy.
TRegDataType DataTypeOf(DWORD t) {
  switch (t) {
    case REG_SZ: return rdString;
    case REG_EXPAND_SZ: return rdExpandString;
    case REG_DWORD: return rdInteger;
    case REG_BINARY: return rdBinary;
    default: return rdUnknown;
  }
}

// UTF-8 to UTF-16LE with a terminating null; a malformed sequence becomes U+FFFD.
std::string ToUtf16(const std::string& s) {
  std::string out;
  // Each input byte yields at most one 16-bit unit, and a 4-byte sequence yields two, so this
  // covers the worst case plus the terminator.
  out.reserve(2 * s.size() + 2);
  // Writes the low byte first, which makes the output little-endian.
  auto unit = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The count of continuation bytes comes from the lead byte: 0xxxxxxx gives 0, 110xxxxx gives
    // 1, 1110xxxx gives 2 and 11110xxx gives 3. A stray continuation byte, or a byte of 0xF8 or
    // above, gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // All continuation bytes must lie inside the string. A truncated sequence at the end fails
    // here, before any byte past the end is read.
    bool ok = extra >= 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is only indexed when ok is true, so extra is 0..3 there. This rejects overlong forms
    // (C0 80 decodes to 0, below 0x80), values past U+10FFFF and encoded surrogates.
    if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      unit(0xFFFD);
      // Only the lead byte is consumed, so a following byte that starts a valid sequence is still
      // decoded.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // This builds a surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600, which gives
      // the high unit 0xD800+0x3D = 0xD83D and the low unit 0xDC00+0x200 = 0xDE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += extra + 1;
  }
  unit(0);
  return out;
}

// UTF-16LE up to its first null character, as UTF-8.
std::string FromUtf16(const std::vector<char>& bytes, size_t size) {
  std::string out;
  // An odd last byte is ignored, because only whole 16-bit units are read.
  size_t n = size / 2;
  auto at = [&bytes](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    char32_t u = at(k);
    if (u == 0) break;
    // A high surrogate combines only when it is directly followed by a low one. D83D DE00 becomes
    // 0x10000 + (0x3D<<10) + 0x200 = U+1F600, and the low unit is skipped.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && at(k + 1) >= 0xDC00 && at(k + 1) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (at(k + 1) - 0xDC00);
      ++k;
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

// An empty name counts as relative, so it stands for the current key, or the root key when none is
// open.
bool IsRelative(const std::string& Key) { return Key.empty() || Key[0] != '\\'; }
// Only one leading backslash is removed.
std::string WithoutLead(const std::string& Key) { return IsRelative(Key) ? Key : Key.substr(1); }

// Adds the name at every index; like the buffer it stands for, a failed
// enumeration leaves the previous text in place.
template <class Enum>
void FillNames(TStrings& Strings, int32_t count, int32_t maxLen, Enum enumerate) {
  std::string name;
  for (int32_t i = 0; i < count; ++i) {
    // The length is both input capacity and output, so it is reset for every index; the +1 leaves
    // room for the terminator.
    DWORD len = static_cast<DWORD>(maxLen) + 1;
    enumerate(static_cast<DWORD>(i), &name, &len);
    Strings.Add(name);
  }
}

[[noreturn]] void Fail(const char* fmt, const std::string& name) {
  std::string msg = fmt;
  // Every format below holds exactly one "%s", which is replaced by the name.
  msg.replace(msg.find("%s"), 2, name);
  throw ERegistryException(msg);
}

constexpr const char* kCreateFailed = "Failed to create key %s";
constexpr const char* kSetFailed = "Failed to set data for '%s'";
constexpr const char* kGetFailed = "Failed to get data for '%s'";
constexpr const char* kBadType = "Invalid data type for '%s'";

}  // namespace

bool IsWow64() {
  bool wow64 = false;
  if (!IsWow64Process(&wow64)) throw Exception("IsWow64: bad process handle");
  return wow64;
}

// Used to reach the opposite view: in a 32-bit process on a 64-bit system that is the 64-bit view,
// otherwise the 32-bit one.
uint32_t GetOtherViewFlag() { return IsWow64() ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// ---- object and keys ----

TRegistry::TRegistry() = default;

TRegistry::TRegistry(uint32_t AAccess) : TRegistry() { FAccess = AAccess; }

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::CloseKey() {
  // With no key open this is a no-op, so callers may call it freely.
  if (FCurrentKey == 0) return;
  // A flush happens only when lazy writing is off.
  if (!FLazyWrite) RegFlushKey(FCurrentKey);
  RegCloseKey(FCurrentKey);
  FCurrentKey = 0;
  FCurrentPath.clear();
}

void TRegistry::SetRootKey(HKEY Value) {
  // Setting the same root leaves the current key open.
  if (Value == FRootKey) return;
  // A root obtained from RegistryConnect is owned here and closed before it is replaced.
  if (FCloseRootKey) {
    RegCloseKey(FRootKey);
    FCloseRootKey = false;
  }
  FRootKey = Value;
  // The open key was resolved against the old root, so it is closed.
  CloseKey();
}

HKEY TRegistry::GetBaseKey(bool Relative) const {
  // Returns the open key only for relative names, and the root key otherwise.
  return FCurrentKey == 0 || !Relative ? FRootKey : FCurrentKey;
}

std::string TRegistry::FullPath(const std::string& Key) const {
  // For example, with "Software\A" open, "B" becomes "Software\A\B", while "\X" becomes "X", a
  // path from the root.
  if (IsRelative(Key) && FCurrentKey != 0) return FCurrentPath + "\\" + Key;
  return WithoutLead(Key);
}

void TRegistry::ChangeKey(HKEY Value, const std::string& Path) {
  // The previous key is flushed (unless lazy) and closed before the new handle is taken over.
  CloseKey();
  FCurrentKey = Value;
  FCurrentPath = Path;
}

HKEY TRegistry::GetKey(const std::string& Key) {
  HKEY result = 0;
  // Returns 0 on failure. A non-zero handle belongs to the caller, who must close it.
  if (RegOpenKeyEx(GetBaseKey(IsRelative(Key)), WithoutLead(Key), FAccess, &result) != ERROR_SUCCESS) return 0;
  return result;
}

bool TRegistry::CreateKey(const std::string& Key, bool CheckVersion) {
  bool relative = IsRelative(Key);
  // The view flag stays in FAccess after the call, so later opens and creates use the same view.
  if (CheckVersion) FAccess |= GetOtherViewFlag();
  HKEY result = 0;
  if (RegCreateKeyEx(GetBaseKey(relative), WithoutLead(Key), FAccess, &result) != ERROR_SUCCESS)
    Fail(kCreateFailed, Key);
  // The key is only made, not opened as current, and any failure has already thrown.
  RegCloseKey(result);
  return true;
}

bool TRegistry::OpenKey(const std::string& Key, bool Cancreate, bool CheckVersion) {
  bool relative = IsRelative(Key);
  std::string name = WithoutLead(Key);
  HKEY result = 0;
  LONG rc;
  // With Cancreate and an empty name, the base key itself is opened instead of created.
  if (Cancreate && !name.empty()) {
    rc = RegCreateKeyEx(GetBaseKey(relative), name, FAccess, &result);
  } else {
    if (CheckVersion) FAccess |= GetOtherViewFlag();
    rc = RegOpenKeyEx(GetBaseKey(relative), name, FAccess, &result);
  }
  if (rc != ERROR_SUCCESS) return false;
  // The path is computed from the key being left, before ChangeKey closes it.
  ChangeKey(result, FullPath(Key));
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key, bool CheckVersion) {
  uint32_t flag = CheckVersion ? GetOtherViewFlag() : 0;
  HKEY base = GetBaseKey(IsRelative(Key));
  std::string name = WithoutLead(Key);
  // The masks run from widest to narrowest, and the first that opens the key becomes FAccess.
  for (uint32_t mask : {KEY_READ, READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, KEY_QUERY_VALUE}) {
    HKEY result = 0;
    if (RegOpenKeyEx(base, name, mask | flag, &result) == ERROR_SUCCESS) {
      FAccess = mask | flag;
      ChangeKey(result, FullPath(Key));
      return true;
    }
  }
  return false;
}

bool TRegistry::KeyExists(const std::string& Key) {
  uint32_t saved = FAccess;
  Finally restore([&] { FAccess = saved; });
  // The narrow mask lets existence be tested on keys that the full FAccess would be refused. The
  // Finally puts FAccess back even if GetKey throws.
  FAccess = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
  HKEY key = GetKey(Key);
  if (key != 0) RegCloseKey(key);
  return key != 0;
}

bool TRegistry::DeleteKey(const std::string& Key) {
  bool relative = IsRelative(Key);
  // The base is taken before FCurrentKey is switched, so the final deletion resolves Key as the
  // caller gave it.
  HKEY base = GetBaseKey(relative);
  HKEY key = GetKey(Key);
  if (key != 0) {
    HKEY saved = FCurrentKey;
    Finally restore([&] {
      FCurrentKey = saved;
      RegCloseKey(key);
    });
    // While this is set, the relative child names in the recursive DeleteKey calls resolve under
    // this key.
    FCurrentKey = key;
    TRegKeyInfo info;
    if (GetKeyInfo(info)) {
      std::string name;
      // Indices run from last to first, so deleting a child does not shift the indices still to be
      // visited.
      for (int32_t i = info.NumSubKeys - 1; i >= 0; --i) {
        DWORD len = static_cast<DWORD>(info.MaxSubKeyLen) + 1;
        if (RegEnumKeyEx(key, static_cast<DWORD>(i), &name, &len) == ERROR_SUCCESS) DeleteKey(name);
      }
    }
  }
  // Deleted in the view it was opened in, so the subkeys and the key are of one tree.
  return RegDeleteKeyEx(base, WithoutLead(Key), FAccess & kViewFlags) == ERROR_SUCCESS;
}

bool TRegistry::GetKeyInfo(TRegKeyInfo& Value) {
  // Clears the result first, so a failed query leaves all fields zero.
  Value = TRegKeyInfo{};
  DWORD subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueLen = 0, maxDataLen = 0;
  if (RegQueryInfoKey(FCurrentKey, &subKeys, &maxSubKeyLen, &values, &maxValueLen, &maxDataLen, &Value.FileTime) !=
      ERROR_SUCCESS)
    return false;
  Value.NumSubKeys = static_cast<int32_t>(subKeys);
  Value.MaxSubKeyLen = static_cast<int32_t>(maxSubKeyLen);
  Value.NumValues = static_cast<int32_t>(values);
  Value.MaxValueLen = static_cast<int32_t>(maxValueLen);
  Value.MaxDataLen = static_cast<int32_t>(maxDataLen);
  return true;
}

bool TRegistry::HasSubKeys() {
  TRegKeyInfo info;
  return GetKeyInfo(info) && info.NumSubKeys > 0;
}

void TRegistry::GetKeyNames(TStrings& Strings) {
  Strings.Clear();
  TRegKeyInfo info;
  if (!GetKeyInfo(info)) return;
  FillNames(Strings, info.NumSubKeys, info.MaxSubKeyLen, [this](DWORD i, std::string* name, DWORD* len) {
    RegEnumKeyEx(FCurrentKey, i, name, len);
  });
}

void TRegistry::GetValueNames(TStrings& Strings) {
  Strings.Clear();
  TRegKeyInfo info;
  if (!GetKeyInfo(info)) return;
  FillNames(Strings, info.NumValues, info.MaxValueLen, [this](DWORD i, std::string* name, DWORD* len) {
    RegEnumValue(FCurrentKey, i, name, len, nullptr, nullptr, nullptr);
  });
}

// Reads from FCurrentKey and writes to Target by pointing FCurrentKey there for the write.
void TRegistry::CopyValue(HKEY Target, const std::string& Name) {
  // Values without data and values of other types are copied as they are, so
  // a move loses nothing.
  int32_t size = GetDataSize(Name);
  // A size of -1 means the value does not exist, so nothing is copied.
  if (size < 0) return;
  // The extra byte keeps data() non-null for a zero-length value.
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  DWORD type = REG_NONE;
  size = ReadRaw(Name, buffer.data(), size, type);
  HKEY saved = FCurrentKey;
  Finally restore([&] { FCurrentKey = saved; });
  FCurrentKey = Target;
  WriteRaw(Name, type, buffer.data(), size);
}

void TRegistry::CopyValues(HKEY Source, HKEY Target) {
  HKEY saved = FCurrentKey;
  Finally restore([&] { FCurrentKey = saved; });
  // Pointing FCurrentKey at the source makes GetKeyInfo and CopyValue read from it.
  FCurrentKey = Source;
  TRegKeyInfo info;
  if (!GetKeyInfo(info)) return;
  // Copies the unnamed default value first. When it is absent, CopyValue returns without writing.
  CopyValue(Target, "");
  std::string name;
  for (int32_t i = 0; i < info.NumValues; ++i) {
    DWORD len = static_cast<DWORD>(info.MaxValueLen) + 1;
    if (RegEnumValue(Source, static_cast<DWORD>(i), &name, &len, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
      CopyValue(Target, name);
  }
}

void TRegistry::CopyKeys(HKEY Source, HKEY Target, bool CheckVersion) {
  HKEY saved = FCurrentKey;
  Finally restore([&] { FCurrentKey = saved; });
  FCurrentKey = Source;
  TRegKeyInfo info;
  if (!GetKeyInfo(info)) return;
  std::string name;
  for (int32_t i = 0; i < info.NumSubKeys; ++i) {
    DWORD len = static_cast<DWORD>(info.MaxSubKeyLen) + 1;
    if (RegEnumKeyEx(Source, static_cast<DWORD>(i), &name, &len) != ERROR_SUCCESS) continue;
    // Opened relative to Source, because FCurrentKey is Source at this point.
    HKEY subSource = GetKey(name);
    if (subSource == 0) continue;
    // Restoring FCurrentKey to Source is what lets the next iteration's GetKey resolve under
    // Source again.
    Finally closeSource([&] {
      FCurrentKey = Source;
      RegCloseKey(subSource);
    });
    // CreateKey and GetKey now resolve the same name under Target.
    FCurrentKey = Target;
    CreateKey(name, CheckVersion);
    HKEY subTarget = GetKey(name);
    if (subTarget == 0) continue;
    Finally closeTarget([&] { RegCloseKey(subTarget); });
    // Both recursive calls restore FCurrentKey to subTarget themselves when they return.
    CopyValues(subSource, subTarget);
    CopyKeys(subSource, subTarget, CheckVersion);
  }
}

void TRegistry::MoveKey(const std::string& OldName, const std::string& NewName, bool Delete, bool CheckVersion) {
  // Nothing happens when the source is missing or the target already exists.
  if (!KeyExists(OldName) || KeyExists(NewName)) return;
  // A key copied into itself would grow without end.
  std::string oldPath = LowerCase(FullPath(OldName)), newPath = LowerCase(FullPath(NewName));
  // The comparison ignores case. For example, moving "A" to "a\b" is refused, because "a\b" begins
  // with "a\".
  if (newPath == oldPath || newPath.rfind(oldPath + "\\", 0) == 0) return;
  // Saved before CreateKey, whose CheckVersion may add a view flag to FAccess.
  uint32_t sourceAccess = FAccess;
  HKEY source = GetKey(OldName);
  if (source == 0) return;
  HKEY target = 0;
  // Both handles are closed on every exit, including when an exception leaves CopyValues or
  // CopyKeys.
  Finally close([&] {
    if (target != 0) RegCloseKey(target);
    RegCloseKey(source);
  });
  CreateKey(NewName, CheckVersion);
  target = GetKey(NewName);
  if (target == 0) return;
  CopyValues(source, target);
  CopyKeys(source, target, CheckVersion);
  if (Delete) {
    // The key that was copied is the one deleted, in the view it was read from.
    uint32_t targetAccess = FAccess;
    Finally restore([&] { FAccess = targetAccess; });
    FAccess = sourceAccess;
    DeleteKey(OldName);
  }
}

bool TRegistry::RegistryConnect(const std::string& UNCName) {
  HKEY remote = 0;
  // The remote handle matches the current root key on that machine.
  if (RegConnectRegistry(UNCName, FRootKey, &remote) != ERROR_SUCCESS) return false;
  SetRootKey(remote);
  // Set after SetRootKey, so the remote handle is closed the next time the root changes.
  FCloseRootKey = true;
  return true;
}

bool TRegistry::LoadKey(const std::string& Key, const std::string& FileName) {
  // Always resolved against the root key, whatever key is open.
  return RegLoadKey(FRootKey, WithoutLead(Key), FileName) == ERROR_SUCCESS;
}

bool TRegistry::UnLoadKey(const std::string& Key) { return RegUnLoadKey(FRootKey, WithoutLead(Key)) == ERROR_SUCCESS; }

bool TRegistry::ReplaceKey(const std::string& Key, const std::string& FileName, const std::string& BackUpFileName) {
  return RegReplaceKey(GetBaseKey(IsRelative(Key)), WithoutLead(Key), FileName, BackUpFileName) == ERROR_SUCCESS;
}

bool TRegistry::SaveKey(const std::string& Key, const std::string& FileName) {
  // Opened with FAccess, so the mask must allow the save.
  HKEY key = GetKey(Key);
  if (key == 0) return false;
  bool ok = RegSaveKey(key, FileName) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool TRegistry::RestoreKey(const std::string& Key, const std::string& FileName) {
  HKEY key = GetKey(Key);
  if (key == 0) return false;
  bool ok = RegRestoreKey(key, FileName, 0) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// ---- values ----

bool TRegistry::GetDataInfo(const std::string& ValueName, TRegDataInfo& Value) {
  Value = TRegDataInfo{};
  DWORD type = REG_NONE, size = 0;
  // Passing no buffer queries only the type and size.
  if (RegQueryValueEx(FCurrentKey, ValueName, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  Value.RegData = DataTypeOf(type);
  Value.DataSize = static_cast<int32_t>(size);
  return true;
}

bool TRegistry::ValueExists(const std::string& Name) {
  TRegDataInfo info;
  return GetDataInfo(Name, info);
}

int32_t TRegistry::GetDataSize(const std::string& ValueName) {
  TRegDataInfo info;
  // -1 stands for a missing value, which keeps it apart from an empty one of size 0.
  return GetDataInfo(ValueName, info) ? info.DataSize : -1;
}

TRegDataType TRegistry::GetDataType(const std::string& ValueName) {
  TRegDataInfo info;
  return GetDataInfo(ValueName, info) ? info.RegData : rdUnknown;
}

bool TRegistry::DeleteValue(const std::string& Name) { return RegDeleteValue(FCurrentKey, Name) == ERROR_SUCCESS; }

void TRegistry::RenameValue(const std::string& OldName, const std::string& NewName) {
  // Nothing happens when the old name is missing or the new one is taken.
  if (!ValueExists(OldName) || ValueExists(NewName)) return;
  int32_t size = GetDataSize(OldName);
  if (size <= 0) return;
  std::vector<char> buffer(static_cast<size_t>(size));
  DWORD type = REG_NONE;
  size = ReadRaw(OldName, buffer.data(), size, type);
  // The new name is written before the old one goes, with the type it had.
  WriteRaw(NewName, type, buffer.data(), size);
  DeleteValue(OldName);
}

void TRegistry::WriteRaw(const std::string& Name, DWORD Type, const void* Buffer, int32_t BufSize) {
  // A negative size fails here, before the call is made.
  if (BufSize < 0 || RegSetValueEx(FCurrentKey, Name, Type, static_cast<const BYTE*>(Buffer),
                                   static_cast<DWORD>(BufSize)) != ERROR_SUCCESS)
    Fail(kSetFailed, Name);
}

int32_t TRegistry::ReadRaw(const std::string& Name, void* Buffer, int32_t BufSize, DWORD& Type) {
  // Size is in/out: the capacity on entry and the bytes stored on return.
  DWORD size = static_cast<DWORD>(std::max(BufSize, 0));
  if (RegQueryValueEx(FCurrentKey, Name, &Type, static_cast<BYTE*>(Buffer), &size) != ERROR_SUCCESS)
    Fail(kGetFailed, Name);
  return static_cast<int32_t>(size);
}

void TRegistry::WriteValueData(const std::string& Name, const void* Buffer, int32_t BufSize, TRegDataType RegData) {
  WriteRaw(Name, WindowsType(RegData), Buffer, BufSize);
}

int32_t TRegistry::ReadValueData(const std::string& Name, void* Buffer, int32_t BufSize, TRegDataType& RegData) {
  DWORD type = REG_NONE;
  int32_t size = ReadRaw(Name, Buffer, BufSize, type);
  RegData = DataTypeOf(type);
  return size;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  std::string data = ToUtf16(Value);
  WriteValueData(Name, data.data(), static_cast<int32_t>(data.size()), rdString);
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  std::string data = ToUtf16(Value);
  WriteValueData(Name, data.data(), static_cast<int32_t>(data.size()), rdExpandString);
}

std::string TRegistry::ReadString(const std::string& Name) {
  int32_t size = GetDataSize(Name);
  // A missing value (-1) or an empty one reads as "".
  if (size <= 0) return "";
  std::vector<char> buffer(static_cast<size_t>(size));
  TRegDataType kind;
  size = ReadValueData(Name, buffer.data(), size, kind);
  // The type is checked after the read, so a value of another type raises kBadType rather than
  // being decoded.
  if (kind != rdString && kind != rdExpandString) Fail(kBadType, Name);
  // Decoding stops at the first null unit. For example, 10 bytes holding "hi", a null and two more
  // units yield "hi".
  return FromUtf16(buffer, static_cast<size_t>(size));
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  WriteValueData(Name, &Value, sizeof Value, rdInteger);
}

int32_t TRegistry::ReadInteger(const std::string& Name) {
  int32_t value = 0;
  TRegDataType kind;
  // Reads at most four bytes. The type check comes afterwards.
  ReadValueData(Name, &value, sizeof value, kind);
  if (kind != rdInteger) Fail(kBadType, Name);
  return value;
}

void TRegistry::WriteBool(const std::string& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

bool TRegistry::ReadBool(const std::string& Name) { return ReadInteger(Name) != 0; }

void TRegistry::ReadEight(const std::string& Name, void* Buffer) {
  TRegDataType kind;
  int32_t size = ReadValueData(Name, Buffer, 8, kind);
  // Only a binary value of exactly eight bytes is accepted.
  if (kind != rdBinary || size != 8) Fail(kBadType, Name);
}

void TRegistry::WriteFloat(const std::string& Name, double Value) {
  WriteValueData(Name, &Value, sizeof Value, rdBinary);
}

double TRegistry::ReadFloat(const std::string& Name) {
  double value = 0;
  ReadEight(Name, &value);
  return value;
}

void TRegistry::WriteCurrency(const std::string& Name, double Value) {
  // Four decimals are kept. For example, 1.23456 becomes 12345.6, rounds to 12346 and reads back
  // as 1.2346.
  double scaled = std::round(Value * 10000.0);
  // Outside the 64-bit range there is no such amount.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) Fail(kSetFailed, Name);
  int64_t units = static_cast<int64_t>(scaled);
  WriteValueData(Name, &units, sizeof units, rdBinary);
}

double TRegistry::ReadCurrency(const std::string& Name) {
  int64_t units = 0;
  ReadEight(Name, &units);
  return static_cast<double>(units) / 10000.0;
}

// Date-times are stored as the eight bytes of a double in a binary value.
void TRegistry::WriteDateTime(const std::string& Name, TDateTime Value) { WriteFloat(Name, Value); }
TDateTime TRegistry::ReadDateTime(const std::string& Name) { return ReadFloat(Name); }
void TRegistry::WriteDate(const std::string& Name, TDateTime Value) { WriteDateTime(Name, Value); }
TDateTime TRegistry::ReadDate(const std::string& Name) { return ReadDateTime(Name); }
void TRegistry::WriteTime(const std::string& Name, TDateTime Value) { WriteDateTime(Name, Value); }
TDateTime TRegistry::ReadTime(const std::string& Name) { return ReadDateTime(Name); }

void TRegistry::WriteBinaryData(const std::string& Name, const void* Buffer, int32_t BufSize) {
  WriteValueData(Name, Buffer, BufSize, rdBinary);
}

int32_t TRegistry::ReadBinaryData(const std::string& Name, void* Buffer, int32_t BufSize) {
  TRegDataInfo info;
  // A missing value reads as 0 bytes, without throwing.
  if (!GetDataInfo(Name, info)) return 0;
  // Values of unknown type are accepted, and a value larger than the buffer raises kBadType before
  // any read.
  if ((info.RegData != rdBinary && info.RegData != rdUnknown) || info.DataSize > BufSize) Fail(kBadType, Name);
  TRegDataType kind;
  return ReadValueData(Name, Buffer, info.DataSize, kind);
}
