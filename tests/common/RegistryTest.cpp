/*
 * Exercises TRegistry on a registry kept in files under the folder given to SetRegistryFolder.
 * SetUp gives each test a fresh temporary folder, and TearDown points the store elsewhere before
 * that folder goes away with the fixture. Raw and RawOf go through RegSetValueEx and
 * RegQueryValueEx, past the typed methods, so tests can plant and inspect bytes of any type, and
 * Message turns an ERegistryException into its text. The tests cover string storage, typed values,
 * failure messages, read-only access, path rules, the 32-bit view, deleting, renaming and moving,
 * reloading the store and hive files.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Reg32vs64.h"
#include "TestSupport.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
  testsupport::TempDir tmp;
  void SetUp() override { SetRegistryFolder((tmp.path() / "reg").string()); }
  void TearDown() override { SetRegistryFolder((tmp.path() / "unused").string()); }

  // A value of any type and bytes, written past the typed writers.
  static void Raw(TRegistry& reg, const std::string& name, DWORD type, const std::string& bytes) {
    // ASSERT_EQ in a helper returns only from the helper, so a failed write is reported but the
    // test goes on.
    ASSERT_EQ(RegSetValueEx(reg.CurrentKey(), name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Reads at most 256 bytes. size goes in as the buffer size and comes back as the data size,
  // which trims the result, and type is filled only when asked for.
  static std::string RawOf(TRegistry& reg, const std::string& name, DWORD* type = nullptr) {
    std::string buf(256, '\0');
    DWORD size = 256;
    EXPECT_EQ(RegQueryValueEx(reg.CurrentKey(), name, type, reinterpret_cast<BYTE*>(buf.data()), &size),
              ERROR_SUCCESS);
    return buf.substr(0, size);
  }
  // Other exception types pass through; a call that raises nothing gives "(no failure)".
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const ERegistryException& e) {
      return e.Message;
    }
    return "(no failure)";
  }
  static std::vector<std::string> Lines(const TStrings& s) {
    std::vector<std::string> v;
    for (int i = 0; i < s.Count(); ++i) v.push_back(s[i]);
    return v;
  }
};

// Size is two bytes per UTF-16 unit plus a two-byte null: "" gives 2, "abc" gives 8 and the
// five-character "a b\tc" gives 12. Each 6-byte case is two units.
TEST_F(RegistryTest, StringsAreStoredAsUtf16WithTheirNull) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Test", true));
  struct Case {
    std::string text;
    int size;
  } cases[] = {{"", 2}, {"abc", 8}, {"\xC3\xA4\xC3\xB6", 6}, {"\xF0\x9F\x98\x80", 6}, {"a b\tc", 12}};
  for (const Case& c : cases) {
    reg.WriteString("v", c.text);
    EXPECT_EQ(reg.GetDataSize("v"), c.size) << c.text;
    EXPECT_EQ(reg.GetDataType("v"), rdString);
    EXPECT_EQ(reg.ReadString("v"), c.text);
  }
  reg.WriteExpandString("e", "%HOME%/x");
  EXPECT_EQ(reg.GetDataType("e"), rdExpandString);
  EXPECT_EQ(reg.ReadString("e"), "%HOME%/x");
  Raw(reg, "early", REG_SZ, std::string("a\0b\0\0\0c\0", 8));  // text ends at its first null
  EXPECT_EQ(reg.ReadString("early"), "ab");
}

TEST_F(RegistryTest, TypedValuesReadBack) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Typed", true));
  reg.WriteInteger("i", -123456);
  reg.WriteBool("t", true);
  reg.WriteBool("f", false);
  reg.WriteFloat("x", 2.5e-300);
  reg.WriteCurrency("c", 12.34567);
  reg.WriteDateTime("dt", 45000.75);
  reg.WriteDate("d", 45000.0);
  reg.WriteTime("tm", 0.5);
  const unsigned char bytes[] = {0, 1, 255, 0};
  reg.WriteBinaryData("b", bytes, sizeof bytes);
  Raw(reg, "seven", REG_DWORD, std::string("\x07\0\0\0", 4));

  EXPECT_EQ(reg.ReadInteger("i"), -123456);
  EXPECT_EQ(reg.GetDataSize("i"), 4);
  EXPECT_TRUE(reg.ReadBool("t"));
  EXPECT_FALSE(reg.ReadBool("f"));
  // ReadBool takes any nonzero integer as true.
  EXPECT_TRUE(reg.ReadBool("seven"));
  EXPECT_EQ(reg.ReadFloat("x"), 2.5e-300);
  // Currency is stored as a 64-bit count of ten-thousandths, so 12.34567 is rounded to 123457 and
  // reads back as 12.3457.
  EXPECT_EQ(reg.ReadCurrency("c"), 12.3457);
  int64_t units = 0;
  std::memcpy(&units, RawOf(reg, "c").data(), 8);
  EXPECT_EQ(units, 123457);
  EXPECT_EQ(reg.ReadDateTime("dt"), 45000.75);
  EXPECT_EQ(reg.ReadDate("d"), 45000.0);
  EXPECT_EQ(reg.ReadTime("tm"), 0.5);
  // Date and time values are stored as binary data.
  EXPECT_EQ(reg.GetDataType("dt"), rdBinary);
  unsigned char back[8] = {};
  EXPECT_EQ(reg.ReadBinaryData("b", back, sizeof back), 4);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
  // ReadBinaryData returns the byte count, and 0 for a missing value rather than raising.
  EXPECT_EQ(reg.ReadBinaryData("missing", back, sizeof back), 0);
  Raw(reg, "multi", REG_MULTI_SZ, std::string("a\0\0", 3));  // read as unknown kind: binary data
  EXPECT_EQ(reg.GetDataType("multi"), rdUnknown);
  EXPECT_EQ(reg.ReadBinaryData("multi", back, sizeof back), 3);
}

// Two messages separate the failures. "Failed to get data" means the value is missing or larger
// than the read's fixed buffer, as with 8 bytes of text for an integer or 9 bytes for a float.
// "Invalid data type" means it fits but has the wrong type or size. ReadBinaryData reports a
// too-small buffer as a wrong type, and ReadString of a missing value gives "" without raising.
TEST_F(RegistryTest, ReadFailures) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Bad", true));
  Raw(reg, "s4", REG_SZ, "a\0\0\0");
  Raw(reg, "s8", REG_SZ, std::string("a\0b\0c\0\0\0", 8));
  Raw(reg, "b4", REG_BINARY, "1234");
  Raw(reg, "b9", REG_BINARY, "123456789");
  Raw(reg, "dw", REG_DWORD, "1234");
  unsigned char buf[4];
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"integer of missing", [&] { reg.ReadInteger("none"); }, "Failed to get data for 'none'"},
      {"bool of missing", [&] { reg.ReadBool("none"); }, "Failed to get data for 'none'"},
      {"float of missing", [&] { reg.ReadFloat("none"); }, "Failed to get data for 'none'"},
      {"date of missing", [&] { reg.ReadDate("none"); }, "Failed to get data for 'none'"},
      {"integer of short text", [&] { reg.ReadInteger("s4"); }, "Invalid data type for 's4'"},
      {"integer of long text", [&] { reg.ReadInteger("s8"); }, "Failed to get data for 's8'"},
      {"float of 4 bytes", [&] { reg.ReadFloat("b4"); }, "Invalid data type for 'b4'"},
      {"currency of 4 bytes", [&] { reg.ReadCurrency("b4"); }, "Invalid data type for 'b4'"},
      {"float of 9 bytes", [&] { reg.ReadFloat("b9"); }, "Failed to get data for 'b9'"},
      {"float of integer", [&] { reg.ReadDateTime("dw"); }, "Invalid data type for 'dw'"},
      {"text of integer", [&] { reg.ReadString("dw"); }, "Invalid data type for 'dw'"},
      {"binary of text", [&] { reg.ReadBinaryData("s4", buf, 4); }, "Invalid data type for 's4'"},
      {"binary too big", [&] { reg.ReadBinaryData("b9", buf, 4); }, "Invalid data type for 'b9'"},
      {"text of missing", [&] { EXPECT_EQ(reg.ReadString("none"), ""); }, "(no failure)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.call), c.message) << c.what;
  EXPECT_FALSE(reg.ValueExists("none"));
  EXPECT_EQ(reg.GetDataSize("none"), -1);
  EXPECT_EQ(reg.GetDataType("none"), rdUnknown);
  // GetDataInfo on a missing value returns false and overwrites info with rdUnknown and 0.
  TRegDataInfo info{rdString, 99};
  EXPECT_FALSE(reg.GetDataInfo("none", info));
  EXPECT_EQ(info.RegData, rdUnknown);
  EXPECT_EQ(info.DataSize, 0);
}

// Through a KEY_READ handle, writes and CreateKey raise while DeleteValue only returns false; a
// TRegistry with no open key also raises on write.
TEST_F(RegistryTest, WritesFailThroughAReadOnlyKey) {
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey("Software\\Ro", true));
  writer.WriteString("v", "x");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Ro"));
  EXPECT_EQ(reg.Access(), KEY_READ);
  EXPECT_EQ(reg.ReadString("v"), "x");
  EXPECT_EQ(Message([&] { reg.WriteString("v", "y"); }), "Failed to set data for 'v'");
  EXPECT_EQ(Message([&] { reg.CreateKey("Sub"); }), "Failed to create key Sub");
  EXPECT_FALSE(reg.DeleteValue("v"));
  EXPECT_EQ(reg.ReadString("v"), "x");
  TRegistry closed;  // no key open
  EXPECT_EQ(Message([&] { closed.WriteInteger("n", 1); }), "Failed to set data for 'n'");
}

// Without its second argument, OpenKeyReadOnly tries only the process's own view, and a failure
// leaves the current key and Access as they were. With true it also tries the other view and keeps
// the mask that opened the key. A leading backslash makes the path start at the root.
TEST_F(RegistryTest, OpenKeyReadOnlyKeepsTheMaskThatWorked) {
  TRegistry writer;
  writer.SetRootKey(HKEY_LOCAL_MACHINE);
  writer.CreateKey("SOFTWARE\\Vendor", true);  // lands in the other view
  TRegistry reg(KEY_WRITE);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE", true));
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\SOFTWARE\\Vendor"));  // not in the own view
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE");
  EXPECT_EQ(reg.Access(), KEY_WRITE);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Vendor", true));
  EXPECT_EQ(reg.Access(), KEY_READ | KEY_WOW64_32KEY);
  EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Vendor");
  reg.SetRootKey(HKEY_USERS);  // another root closes the current key
  EXPECT_EQ(reg.CurrentKey(), 0u);
  EXPECT_EQ(reg.CurrentPath(), "");
}

// Relative paths, KeyExists included, extend the current key; after CloseKey they start at the
// root. Each root key has its own tree.
TEST_F(RegistryTest, PathsAreRelativeToTheCurrentKeyUnlessTheyStartWithABackslash) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("A", true));
  ASSERT_TRUE(reg.OpenKey("B", true));
  EXPECT_EQ(reg.CurrentPath(), "A\\B");
  ASSERT_TRUE(reg.OpenKey("\\C", true));
  EXPECT_EQ(reg.CurrentPath(), "C");
  EXPECT_TRUE(reg.KeyExists("\\A\\B"));
  EXPECT_FALSE(reg.KeyExists("A"));  // below C
  EXPECT_FALSE(reg.OpenKey("Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "C");  // a failed open leaves the current key
  // CreateKey makes the key without opening it, so the current key stays C.
  reg.CreateKey("\\D");
  EXPECT_EQ(reg.CurrentPath(), "C");
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentKey(), 0u);
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_TRUE(reg.KeyExists("D"));
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.KeyExists("D"));
}

TEST_F(RegistryTest, TheOtherViewStaysInUseOnceChosen) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(GetOtherViewFlag(), KEY_WOW64_32KEY);  // a native process
  // Creating applies no view flag: the key lands in the process's own view.
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Own", true, true));
  EXPECT_EQ(reg.Access() & KEY_WOW64_32KEY, 0u);
  reg.CloseKey();
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Own", false, true));  // not in the 32-bit view
  // The failed open leaves KEY_WOW64_32KEY in Access, and the following calls keep using it.
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS | KEY_WOW64_32KEY);

  reg.CreateKey("SOFTWARE\\Other");  // Access still holds the flag
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Other", false));
  reg.WriteString("v", "32");
  reg.CloseKey();
  TRegistry plain;
  plain.SetRootKey(HKEY_LOCAL_MACHINE);
  // The plain accessor sees the 32-bit view's key under WOW6432Node.
  EXPECT_TRUE(plain.KeyExists("SOFTWARE\\WOW6432Node\\Other"));
  EXPECT_FALSE(plain.KeyExists("SOFTWARE\\Other"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Other"));  // tests the own view whatever Access holds
  plain.CreateKey("SOFTWARE\\Other");
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Other"));

  // Deleting works in the view the accessor opens in.
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Other"));
  EXPECT_FALSE(plain.KeyExists("SOFTWARE\\WOW6432Node\\Other"));
  EXPECT_TRUE(plain.KeyExists("SOFTWARE\\Other"));
}

// DeleteKey removes the key with every subkey and value below it, and returns false once the key
// is gone.
TEST_F(RegistryTest, DeleteKeyRemovesNestedSubkeys) {
  TRegistry reg;
  for (const char* k : {"Top\\A\\B\\C", "Top\\A\\D", "Top\\E", "Keep"}) reg.CreateKey(k);
  ASSERT_TRUE(reg.OpenKey("Top\\A\\B\\C", false));
  reg.WriteString("v", "x");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("Keep", false));
  EXPECT_TRUE(reg.DeleteKey("\\Top"));
  EXPECT_EQ(reg.CurrentPath(), "Keep");  // the current key is as it was
  EXPECT_FALSE(reg.KeyExists("\\Top"));
  EXPECT_FALSE(reg.DeleteKey("\\Top"));
  EXPECT_TRUE(reg.KeyExists("\\Keep"));
}

TEST_F(RegistryTest, KeyAndValueNames) {
  TRegistry reg;
  reg.CreateKey("K\\Zeta");
  reg.CreateKey("K\\alpha");
  ASSERT_TRUE(reg.OpenKey("K", false));
  reg.WriteInteger("One", 1);
  reg.WriteString("Two", "2");
  TStringList names;
  names.Add("stale");
  // GetKeyNames clears the list first, dropping "stale", and returns names sorted ignoring case,
  // so "alpha" comes before "Zeta".
  reg.GetKeyNames(names);
  EXPECT_EQ(Lines(names), (std::vector<std::string>{"alpha", "Zeta"}));
  reg.GetValueNames(names);
  EXPECT_EQ(Lines(names), (std::vector<std::string>{"One", "Two"}));
  EXPECT_TRUE(reg.HasSubKeys());
  TRegKeyInfo info;
  // Lengths count characters, so MaxSubKeyLen 5 is "alpha" and MaxValueLen 3 is "One" or "Two".
  // MaxDataLen 4 covers both the integer and "2" as UTF-16 with its null.
  ASSERT_TRUE(reg.GetKeyInfo(info));
  EXPECT_EQ(std::vector<int>({info.NumSubKeys, info.MaxSubKeyLen, info.NumValues, info.MaxValueLen, info.MaxDataLen}),
            std::vector<int>({2, 5, 2, 3, 4}));
  EXPECT_NE(info.FileTime.dwHighDateTime, 0u);
  ASSERT_TRUE(reg.OpenKey("Zeta", false));
  EXPECT_FALSE(reg.HasSubKeys());
  reg.CloseKey();
  // With no key open, GetKeyInfo returns false and GetKeyNames leaves an empty list.
  EXPECT_FALSE(reg.GetKeyInfo(info));
  reg.GetKeyNames(names);
  EXPECT_EQ(names.Count(), 0);
}

// RenameValue moves the data and its type only when the new name is free and the old value has
// data; otherwise both values stay as they were. Each case deletes both names so the next one
// starts clean.
TEST_F(RegistryTest, RenameValue) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("R", true));
  struct Case {
    const char* what;
    bool newExists;
    std::string oldData;
    bool moved;
  } cases[] = {
      {"plain move", false, "data", true},
      {"new name taken", true, "data", false},
      {"old value without data", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw(reg, "old", REG_MULTI_SZ, c.oldData);
    if (c.newExists) reg.WriteInteger("new", 5);
    reg.RenameValue("old", "new");
    EXPECT_EQ(reg.ValueExists("old"), !c.moved);
    if (c.moved) {
      DWORD type = 0;
      EXPECT_EQ(RawOf(reg, "new", &type), c.oldData);
      EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));  // the type goes with the data
    } else if (c.newExists) {
      EXPECT_EQ(reg.ReadInteger("new"), 5);
    }
    reg.DeleteValue("old");
    reg.DeleteValue("new");
  }
  // Renaming a missing value creates nothing.
  reg.RenameValue("missing", "other");
  EXPECT_FALSE(reg.ValueExists("other"));
}

// MoveKey copies the default value, every value type (including QWORD data and an empty REG_NONE)
// and all nested subkeys. With its third argument false, the source stays.
TEST_F(RegistryTest, MoveKeyCopiesValuesAndSubkeys) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Src", true));
  reg.WriteString("", "default");
  reg.WriteInteger("n", 7);
  Raw(reg, "q", REG_QWORD, std::string("\1\0\0\0\0\0\0\0", 8));
  Raw(reg, "flag", REG_NONE, "");
  ASSERT_TRUE(reg.OpenKey("Sub\\Deep", true));
  reg.WriteString("s", "deep");
  reg.CloseKey();

  reg.MoveKey("Src", "Dst", false);
  EXPECT_TRUE(reg.KeyExists("Src"));
  ASSERT_TRUE(reg.OpenKey("Dst", false));
  EXPECT_EQ(reg.ReadString(""), "default");
  EXPECT_EQ(reg.ReadInteger("n"), 7);
  DWORD type = 0;
  EXPECT_EQ(RawOf(reg, "q", &type).size(), 8u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  EXPECT_TRUE(reg.ValueExists("flag"));
  ASSERT_TRUE(reg.OpenKey("Sub\\Deep", false));
  EXPECT_EQ(reg.ReadString("s"), "deep");
  reg.CloseKey();

  reg.MoveKey("Dst", "Moved", true);
  EXPECT_FALSE(reg.KeyExists("Dst"));
  EXPECT_TRUE(reg.KeyExists("Moved\\Sub\\Deep"));
  reg.MoveKey("Moved", "Src", true);  // the target exists: nothing happens
  EXPECT_TRUE(reg.KeyExists("Moved"));
  reg.MoveKey("Moved", "moved\\Inner", true);  // into itself: refused
  // The refusal holds even though "moved" differs in case from "Moved".
  EXPECT_TRUE(reg.KeyExists("Moved\\Sub"));
  EXPECT_FALSE(reg.KeyExists("Moved\\Inner"));
}

// With its fourth argument, MoveKey writes the target into the 32-bit view under WOW6432Node and
// deletes the source from the own view. The other view's key with the source's name is left alone.
TEST_F(RegistryTest, MoveKeyIntoTheOtherViewDeletesTheSource) {
  TRegistry reg(KEY_READ | KEY_WRITE);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\From\\Child", true));
  reg.WriteString("v", "x");
  reg.CloseKey();
  reg.CreateKey("SOFTWARE\\WOW6432Node\\From\\Unrelated");  // the other view's key of that name
  reg.MoveKey("SOFTWARE\\From", "SOFTWARE\\To", true, true);
  TRegistry plain;
  plain.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(plain.KeyExists("SOFTWARE\\From"));
  EXPECT_TRUE(plain.KeyExists("SOFTWARE\\WOW6432Node\\To\\Child"));
  EXPECT_TRUE(plain.KeyExists("SOFTWARE\\WOW6432Node\\From\\Unrelated"));
}

TEST_F(RegistryTest, ServiceRunValueSurvivesANewStore) {
  const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  {
    TRegistry reg(KEY_READ | KEY_WRITE);
    // KEY_READ is 0x20019 and KEY_WRITE is 0x20006; together they give 0x2001F.
    EXPECT_EQ(reg.Access(), 0x2001Fu);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.KeyExists(run));
    EXPECT_TRUE(reg.CreateKey(run));
    ASSERT_TRUE(reg.OpenKey(run, false));
    reg.SetLazyWrite(false);
    reg.WriteString("KeldrunService", "/opt/keldrun/keldrun");
    reg.CloseKey();
  }
  const std::string folder = RegistryFolder();
  SetRegistryFolder((tmp.path() / "elsewhere").string());
  SetRegistryFolder(folder);  // a fresh store reads the files again
  TRegistry reg(KEY_READ | KEY_WRITE);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(run, false));
  // Value names match ignoring case, and a second delete of the value or the key returns false.
  EXPECT_EQ(reg.ReadString("keldrunservice"), "/opt/keldrun/keldrun");
  EXPECT_TRUE(reg.DeleteValue("KeldrunService"));
  EXPECT_FALSE(reg.DeleteValue("KeldrunService"));
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey(run));
  EXPECT_FALSE(reg.DeleteKey(run));
}

TEST_F(RegistryTest, HiveFilesAndConnect) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Saved", true));
  reg.WriteInteger("n", 3);
  reg.CloseKey();
  const std::string file = (tmp.path() / "saved.hive").string();
  // SaveKey refuses to overwrite an existing file and fails for a missing key. RestoreKey replaces
  // the target's contents, so its old subkey is gone.
  EXPECT_TRUE(reg.SaveKey("Saved", file));
  EXPECT_FALSE(reg.SaveKey("Saved", file));
  EXPECT_FALSE(reg.SaveKey("Missing", (tmp.path() / "x.hive").string()));
  reg.CreateKey("Target\\Old");
  EXPECT_TRUE(reg.RestoreKey("Target", file));
  EXPECT_FALSE(reg.KeyExists("Target\\Old"));

  reg.SetRootKey(HKEY_USERS);
  // LoadKey mounts the file as a key under HKEY_USERS, named by the path given.
  EXPECT_TRUE(reg.LoadKey("\\Hive", file));
  ASSERT_TRUE(reg.OpenKey("Hive", false));
  EXPECT_EQ(reg.ReadInteger("n"), 3);
  EXPECT_TRUE(reg.UnLoadKey("Hive"));  // whatever key is current
  EXPECT_FALSE(reg.KeyExists("\\Hive"));

  // The unknown machine fails and an empty machine name succeeds; the root key is unchanged after
  // both.
  EXPECT_FALSE(reg.RegistryConnect("\\\\far-away.invalid"));
  EXPECT_EQ(reg.RootKey(), HKEY_USERS);
  EXPECT_TRUE(reg.RegistryConnect(""));
  EXPECT_EQ(reg.RootKey(), HKEY_USERS);
}

}  // namespace
