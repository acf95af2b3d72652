#pragma once
// A registry kept in files: root keys, keys below them with "\" paths, typed
// values of any bytes, per-handle access masks and the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE. The functions return the registry's error codes.
//
// The files are shared with every process that uses the folder, as the
// platform's registry is: a change takes an exclusive flock of the file
// "registry.lock" beside them, reads the files again when they changed since
// this store last read or wrote them (device, inode, size, times), applies
// itself, writes and lets go; every call sees the files as they are now. A
// handle follows its key through such a reading, and reports a key that
// another process deleted as deleted. A loaded hive belongs to the store that
// loaded it: read once, written through on every change.
//
// Names are UTF-8 and compared without regard to ASCII case; a key keeps the
// case it was created with. Every change is written through to the store's
// files (temporary file, then rename) before the call returns; when that write
// fails the change is undone and ERROR_REGISTRY_IO_FAILED returned.
//
// Lengths of names count characters (code points); data sizes count bytes.
#include <cstdint>
#include <memory>
#include <string>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using REGSAM = std::uint32_t;
using HKEY = std::uintptr_t;
using BYTE = std::uint8_t;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

// Root keys.
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM SYNCHRONIZE = 0x00100000;
constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr REGSAM KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) &
                            ~SYNCHRONIZE;
constexpr REGSAM KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                   KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                  ~SYNCHRONIZE;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_ALL = 0x10000000;
constexpr REGSAM GENERIC_EXECUTE = 0x20000000;
constexpr REGSAM GENERIC_WRITE = 0x40000000;
constexpr REGSAM GENERIC_READ = 0x80000000;

// Error codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_BAD_NETPATH = 53;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
constexpr LONG ERROR_KEY_DELETED = 1018;

// RegCreateKeyEx dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits: characters of a key name, characters of a value name, levels of keys.
constexpr int kRegMaxKeyNameChars = 255;
constexpr int kRegMaxValueNameChars = 16383;
constexpr int kRegMaxDepth = 512;

// One registry kept in the files of one folder. Every root key is one file
// there; a loaded hive lives in its own file. Handles belong to the store that
// opened them. Safe to use from several threads, and from several processes
// (and several stores of one process) on one folder.
class RegistryStore {
public:
  explicit RegistryStore(std::string folder);
  ~RegistryStore();  // writes back and unloads loaded hives
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  const std::string& Folder() const;

  LONG OpenKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result);
  LONG CreateKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result, DWORD* disposition = nullptr);
  LONG CloseKey(HKEY key);
  LONG FlushKey(HKEY key);
  // A key without subkeys; the view flags of desired choose the view.
  LONG DeleteKeyEx(HKEY key, const std::string& subKey, REGSAM desired = 0);
  // data may be null to learn type and size; *size is in bytes, in and out.
  LONG QueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size);
  LONG SetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);
  LONG DeleteValue(HKEY key, const std::string& name);
  // *nameChars: in, room in characters including a terminating null; out, the name's length.
  LONG EnumKeyEx(HKEY key, DWORD index, std::string* name, DWORD* nameChars);
  LONG EnumValue(HKEY key, DWORD index, std::string* name, DWORD* nameChars, DWORD* type, BYTE* data,
                 DWORD* size);
  // Any pointer may be null.
  LONG QueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                    DWORD* maxValueLen, FILETIME* lastWriteTime);
  // Only this computer: an empty name, "localhost" or the host name, with or without "\\".
  LONG ConnectRegistry(const std::string& machine, HKEY root, HKEY* result);
  // Hives: a key and its subtree in a file of the store's format.
  LONG SaveKey(HKEY key, const std::string& file);  // the file must not exist
  LONG RestoreKey(HKEY key, const std::string& file, DWORD flags);
  // A new key directly below HKEY_LOCAL_MACHINE or HKEY_USERS, kept in file until unloaded.
  LONG LoadKey(HKEY root, const std::string& subKey, const std::string& file);
  LONG UnLoadKey(HKEY root, const std::string& subKey);
  // For a loaded hive: on unload its file is renamed to oldFile and newFile takes its place.
  LONG ReplaceKey(HKEY key, const std::string& subKey, const std::string& newFile, const std::string& oldFile);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// The process-wide store. Its folder is a setting (default /var/lib/keldrun/registry);
// changing it starts a new store, and handles of the old one become invalid.
void SetRegistryFolder(const std::string& folder);
std::string RegistryFolder();
// The store itself; valid until the folder changes.
RegistryStore& DefaultRegistry();

// The registry calls on the process-wide store.
LONG RegOpenKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result,
                    DWORD* disposition = nullptr);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);
LONG RegDeleteKey(HKEY key, const std::string& subKey);
LONG RegDeleteKeyEx(HKEY key, const std::string& subKey, REGSAM desired);
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const std::string& name);
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name, DWORD* nameChars);
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* nameChars, DWORD* type, BYTE* data,
                  DWORD* size);
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, FILETIME* lastWriteTime);
LONG RegConnectRegistry(const std::string& machine, HKEY root, HKEY* result);
LONG RegSaveKey(HKEY key, const std::string& file);
LONG RegRestoreKey(HKEY key, const std::string& file, DWORD flags);
LONG RegLoadKey(HKEY root, const std::string& subKey, const std::string& file);
LONG RegUnLoadKey(HKEY root, const std::string& subKey);
LONG RegReplaceKey(HKEY key, const std::string& subKey, const std::string& newFile, const std::string& oldFile);

// Sets *wow64 to whether this is a 32-bit process on a 64-bit system and
// returns whether the answer could be had. Every process here is native: the
// answer is false, and a 64-bit view is every process's own view.
bool IsWow64Process(bool* wow64);
