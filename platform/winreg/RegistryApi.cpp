// The process-wide store and the registry calls that use it.
#include <memory>
#include <mutex>

#include "WinReg.h"

namespace {

// Guards gFolder and gStore together, so a folder change and the lazy creation of a store never
// interleave.
std::mutex gMutex;
// Folder of the first store, unless SetRegistryFolder runs before any registry call.
std::string gFolder = "/var/lib/keldrun/registry";
std::shared_ptr<RegistryStore> gStore;

}  // namespace

void SetRegistryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Setting the folder already in use keeps the live store. Any other call drops it, and HKEYs
  // opened from the dropped store are unknown to the next one, which answers ERROR_INVALID_HANDLE
  // for them; root keys still work.
  if (folder == gFolder && gStore) return;
  gFolder = folder;
  gStore.reset();
}

std::string RegistryFolder() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFolder;
}

namespace {

// Each call holds the store it runs on, so changing the folder meanwhile is safe.
std::shared_ptr<RegistryStore> Current() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The store is made on first use, with the folder set at that moment.
  if (!gStore) gStore = std::make_shared<RegistryStore>(gFolder);
  return gStore;
}

}  // namespace

// Every function below fetches the current store on each call, so two calls in a row can reach
// different stores when the folder changes between them.
RegistryStore& DefaultRegistry() { return *Current(); }

LONG RegOpenKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result) {
  return Current()->OpenKeyEx(key, subKey, desired, result);
}
LONG RegCreateKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result, DWORD* disposition) {
  return Current()->CreateKeyEx(key, subKey, desired, result, disposition);
}
LONG RegCloseKey(HKEY key) { return Current()->CloseKey(key); }
LONG RegFlushKey(HKEY key) { return Current()->FlushKey(key); }
// Passes no view flags, so the key is found in the view of key's own handle.
LONG RegDeleteKey(HKEY key, const std::string& subKey) { return Current()->DeleteKeyEx(key, subKey, 0); }
LONG RegDeleteKeyEx(HKEY key, const std::string& subKey, REGSAM desired) {
  return Current()->DeleteKeyEx(key, subKey, desired);
}
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  return Current()->QueryValueEx(key, name, type, data, size);
}
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
  return Current()->SetValueEx(key, name, type, data, size);
}
LONG RegDeleteValue(HKEY key, const std::string& name) { return Current()->DeleteValue(key, name); }
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name, DWORD* nameChars) {
  return Current()->EnumKeyEx(key, index, name, nameChars);
}
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* nameChars, DWORD* type, BYTE* data,
                  DWORD* size) {
  return Current()->EnumValue(key, index, name, nameChars, type, data, size);
}
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, FILETIME* lastWriteTime) {
  return Current()->QueryInfoKey(key, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen,
                                        lastWriteTime);
}
LONG RegConnectRegistry(const std::string& machine, HKEY root, HKEY* result) {
  return Current()->ConnectRegistry(machine, root, result);
}
LONG RegSaveKey(HKEY key, const std::string& file) { return Current()->SaveKey(key, file); }
LONG RegRestoreKey(HKEY key, const std::string& file, DWORD flags) {
  return Current()->RestoreKey(key, file, flags);
}
LONG RegLoadKey(HKEY root, const std::string& subKey, const std::string& file) {
  return Current()->LoadKey(root, subKey, file);
}
LONG RegUnLoadKey(HKEY root, const std::string& subKey) { return Current()->UnLoadKey(root, subKey); }
LONG RegReplaceKey(HKEY key, const std::string& subKey, const std::string& newFile, const std::string& oldFile) {
  return Current()->ReplaceKey(key, subKey, newFile, oldFile);
}

bool IsWow64Process(bool* wow64) {
  // Reports that the process never runs under WOW64; it fails only for a null pointer.
  if (wow64 == nullptr) return false;
  *wow64 = false;
  return true;
}
