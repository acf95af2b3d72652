// The process-wide store and the registry calls that use it.
#include <memory>
#include <mutex>

#include "WinReg.h"

namespace {

std::mutex gMutex;
std::string gFolder = "/var/lib/keldrun/registry";
std::shared_ptr<RegistryStore> gStore;

}  // namespace

void SetRegistryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (folder == gFolder && gStore) return;
  gFolder = folder;
  gStore.reset();
}

std::string RegistryFolder() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gFolder;
}

RegistryStore& DefaultRegistry() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gStore) gStore = std::make_shared<RegistryStore>(gFolder);
  return *gStore;
}

LONG RegOpenKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result) {
  return DefaultRegistry().OpenKeyEx(key, subKey, desired, result);
}
LONG RegCreateKeyEx(HKEY key, const std::string& subKey, REGSAM desired, HKEY* result, DWORD* disposition) {
  return DefaultRegistry().CreateKeyEx(key, subKey, desired, result, disposition);
}
LONG RegCloseKey(HKEY key) { return DefaultRegistry().CloseKey(key); }
LONG RegFlushKey(HKEY key) { return DefaultRegistry().FlushKey(key); }
LONG RegDeleteKey(HKEY key, const std::string& subKey) { return DefaultRegistry().DeleteKeyEx(key, subKey, 0); }
LONG RegDeleteKeyEx(HKEY key, const std::string& subKey, REGSAM desired) {
  return DefaultRegistry().DeleteKeyEx(key, subKey, desired);
}
LONG RegQueryValueEx(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  return DefaultRegistry().QueryValueEx(key, name, type, data, size);
}
LONG RegSetValueEx(HKEY key, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
  return DefaultRegistry().SetValueEx(key, name, type, data, size);
}
LONG RegDeleteValue(HKEY key, const std::string& name) { return DefaultRegistry().DeleteValue(key, name); }
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name, DWORD* nameChars) {
  return DefaultRegistry().EnumKeyEx(key, index, name, nameChars);
}
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* nameChars, DWORD* type, BYTE* data,
                  DWORD* size) {
  return DefaultRegistry().EnumValue(key, index, name, nameChars, type, data, size);
}
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, FILETIME* lastWriteTime) {
  return DefaultRegistry().QueryInfoKey(key, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen,
                                        lastWriteTime);
}
LONG RegConnectRegistry(const std::string& machine, HKEY root, HKEY* result) {
  return DefaultRegistry().ConnectRegistry(machine, root, result);
}
LONG RegSaveKey(HKEY key, const std::string& file) { return DefaultRegistry().SaveKey(key, file); }
LONG RegRestoreKey(HKEY key, const std::string& file, DWORD flags) {
  return DefaultRegistry().RestoreKey(key, file, flags);
}
LONG RegLoadKey(HKEY root, const std::string& subKey, const std::string& file) {
  return DefaultRegistry().LoadKey(root, subKey, file);
}
LONG RegUnLoadKey(HKEY root, const std::string& subKey) { return DefaultRegistry().UnLoadKey(root, subKey); }
LONG RegReplaceKey(HKEY key, const std::string& subKey, const std::string& newFile, const std::string& oldFile) {
  return DefaultRegistry().ReplaceKey(key, subKey, newFile, oldFile);
}

bool IsWow64Process(bool* wow64) {
  if (wow64 == nullptr) return false;
  *wow64 = false;
  return true;
}
