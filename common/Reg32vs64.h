#pragma once
// The registry accessor: one open key at a time, typed values of that key and
// keys managed by path, with the option of reaching the other registry view
// (32-bit keys from a 64-bit build and the other way round).
#include <cstdint>
#include <string>

#include "Classes.h"
#include "DateTimeTypes.h"
#include "Exceptions.h"
#include "WinReg.h"

class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegKeyInfo {
  int32_t NumSubKeys = 0;
  int32_t MaxSubKeyLen = 0;
  int32_t NumValues = 0;
  int32_t MaxValueLen = 0;
  int32_t MaxDataLen = 0;
  FILETIME FileTime;
};

struct TRegDataInfo {
  TRegDataType RegData = rdUnknown;
  int32_t DataSize = 0;
};

// Whether the process is a 32-bit one on a 64-bit system; raises Exception
// "IsWow64: bad process handle" when the system cannot tell.
bool IsWow64();
// The view flag of the other bitness: KEY_WOW64_64KEY in a 32-bit process on a
// 64-bit system, KEY_WOW64_32KEY otherwise.
uint32_t GetOtherViewFlag();

class TRegistry {
public:
  TRegistry();
  explicit TRegistry(uint32_t AAccess);
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY CurrentKey() const { return FCurrentKey; }
  const std::string& CurrentPath() const { return FCurrentPath; }
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool Value) { FLazyWrite = Value; }
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t Value) { FAccess = Value; }
  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY Value);

  // Keys. A name beginning with "\" is taken below the root key; any other
  // below the current key when one is open, otherwise below the root key.
  void CloseKey();
  bool CreateKey(const std::string& Key, bool CheckVersion = false);
  bool OpenKey(const std::string& Key, bool Cancreate, bool CheckVersion = false);
  bool OpenKeyReadOnly(const std::string& Key, bool CheckVersion = false);
  bool KeyExists(const std::string& Key);
  bool DeleteKey(const std::string& Key);
  bool HasSubKeys();
  bool GetKeyInfo(TRegKeyInfo& Value);
  void GetKeyNames(TStrings& Strings);
  void GetValueNames(TStrings& Strings);
  void MoveKey(const std::string& OldName, const std::string& NewName, bool Delete, bool CheckVersion = false);
  bool RegistryConnect(const std::string& UNCName);
  bool LoadKey(const std::string& Key, const std::string& FileName);
  bool UnLoadKey(const std::string& Key);
  bool SaveKey(const std::string& Key, const std::string& FileName);
  bool RestoreKey(const std::string& Key, const std::string& FileName);
  bool ReplaceKey(const std::string& Key, const std::string& FileName, const std::string& BackUpFileName);

  // Values of the current key.
  bool ValueExists(const std::string& Name);
  bool GetDataInfo(const std::string& ValueName, TRegDataInfo& Value);
  int32_t GetDataSize(const std::string& ValueName);
  TRegDataType GetDataType(const std::string& ValueName);
  bool DeleteValue(const std::string& Name);
  void RenameValue(const std::string& OldName, const std::string& NewName);

  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);
  std::string ReadString(const std::string& Name);
  void WriteInteger(const std::string& Name, int32_t Value);
  int32_t ReadInteger(const std::string& Name);
  void WriteBool(const std::string& Name, bool Value);
  bool ReadBool(const std::string& Name);
  void WriteFloat(const std::string& Name, double Value);
  double ReadFloat(const std::string& Name);
  // The amount is kept to four decimals, as a 64-bit count of ten-thousandths.
  void WriteCurrency(const std::string& Name, double Value);
  double ReadCurrency(const std::string& Name);
  void WriteDateTime(const std::string& Name, TDateTime Value);
  TDateTime ReadDateTime(const std::string& Name);
  void WriteDate(const std::string& Name, TDateTime Value);
  TDateTime ReadDate(const std::string& Name);
  void WriteTime(const std::string& Name, TDateTime Value);
  TDateTime ReadTime(const std::string& Name);
  void WriteBinaryData(const std::string& Name, const void* Buffer, int32_t BufSize);
  int32_t ReadBinaryData(const std::string& Name, void* Buffer, int32_t BufSize);

private:
  HKEY FCurrentKey = 0;
  HKEY FRootKey = HKEY_CURRENT_USER;
  bool FLazyWrite = true;
  std::string FCurrentPath;
  bool FCloseRootKey = false;
  uint32_t FAccess = KEY_ALL_ACCESS;

  HKEY GetBaseKey(bool Relative) const;
  void ChangeKey(HKEY Value, const std::string& Path);
  HKEY GetKey(const std::string& Key);
  std::string FullPath(const std::string& Key) const;
  void WriteRaw(const std::string& Name, DWORD Type, const void* Buffer, int32_t BufSize);
  int32_t ReadRaw(const std::string& Name, void* Buffer, int32_t BufSize, DWORD& Type);
  void WriteValueData(const std::string& Name, const void* Buffer, int32_t BufSize, TRegDataType RegData);
  int32_t ReadValueData(const std::string& Name, void* Buffer, int32_t BufSize, TRegDataType& RegData);
  void ReadEight(const std::string& Name, void* Buffer);
  void CopyValue(HKEY Target, const std::string& Name);  // from the current key
  void CopyValues(HKEY Source, HKEY Target);
  void CopyKeys(HKEY Source, HKEY Target, bool CheckVersion);
};
