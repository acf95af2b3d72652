/*
 * Tests RegistryStore, which keeps registry keys and values in a folder of files: one .dat file
 * per root key, such as HKEY_CURRENT_USER.dat, plus registry.lock for writers. The fixture makes a
 * store on a fresh folder through a unique_ptr, so a test can drop it and open a new store on the
 * same folder to see what reached the files. Helpers wrap the size-then-data query calls and key
 * enumeration. Processes forks children that each open their own store on the folder and holds
 * them at shared steps through two pipes, so writes from separate processes can be made to
 * overlap.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "WinReg.h"

namespace fs = std::filesystem;

namespace {

// The data is passed without a terminating null, so the stored size is exactly data.size().
LONG SetTextIn(RegistryStore& store, HKEY k, const std::string& name, const std::string& data) {
  return store.SetValueEx(k, name, REG_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

// The data of a value; nothing when it cannot be read.
std::optional<std::string> ValueIn(RegistryStore& store, HKEY k, const std::string& name) {
  // This takes two calls: the first, with no buffer, only reports the size; the second fills a
  // buffer of that size, and the size written back trims the string. Any failure, including a
  // missing value, yields nullopt, which compares unequal to every expected string.
  DWORD size = 0;
  if (store.QueryValueEx(k, name, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string out(size, '\0');
  if (store.QueryValueEx(k, name, nullptr, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  out.resize(size);
  return out;
}

// Members are built in declaration order, so the temporary folder exists before folder is formed
// from it and before the store opens there.
class RegistryStoreTest : public ::testing::Test {
protected:
  testsupport::TempDir tmp;
  std::string folder = (tmp.path() / "reg").string();
  std::unique_ptr<RegistryStore> store = std::make_unique<RegistryStore>(folder);

  // A failed create is reported but is not fatal here; the handle then stays 0, so later calls on
  // it fail as well.
  HKEY Create(HKEY root, const std::string& path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = 0;
    EXPECT_EQ(store->CreateKeyEx(root, path, sam, &k), ERROR_SUCCESS) << path;
    return k;
  }
  LONG Open(HKEY root, const std::string& path, REGSAM sam, HKEY* k) { return store->OpenKeyEx(root, path, sam, k); }
  // The key is opened and closed at once, so checking that it exists leaves no handle open.
  bool Exists(HKEY root, const std::string& path, REGSAM sam = KEY_READ) {
    HKEY k = 0;
    if (Open(root, path, sam, &k) != ERROR_SUCCESS) return false;
    store->CloseKey(k);
    return true;
  }
  LONG SetText(HKEY k, const std::string& name, const std::string& data) { return SetTextIn(*store, k, name, data); }
  // This uses the same two-call pattern as ValueIn, but a failure is reported against the value's
  // name instead of returning nothing.
  std::string Get(HKEY k, const std::string& name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(store->QueryValueEx(k, name, type, nullptr, &size), ERROR_SUCCESS) << name;
    std::string out(size, '\0');
    EXPECT_EQ(store->QueryValueEx(k, name, type, reinterpret_cast<BYTE*>(out.data()), &size), ERROR_SUCCESS);
    return out;
  }
  std::vector<std::string> KeyNames(HKEY k) {
    std::vector<std::string> names;
    std::string name;
    for (DWORD i = 0;; ++i) {
      // room is set again on each pass because the call receives it by pointer and may change it;
      // any error, including a name too long for 300, ends the list.
      DWORD room = 300;
      if (store->EnumKeyEx(k, i, &name, &room) != ERROR_SUCCESS) break;
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(RegistryStoreTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\MyApp");
  ASSERT_EQ(SetText(k, "InstallPath", "/opt/x"), ERROR_SUCCESS);
  // The second spelling writes the same value; the name keeps the spelling it was first stored
  // with, as the enumeration below shows.
  ASSERT_EQ(SetText(k, "INSTALLPATH", "/opt/y"), ERROR_SUCCESS);  // same value, name kept
  store->CloseKey(k);

  HKEY again = 0;
  // Path parts match without regard to case, and a trailing backslash is accepted.
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "SOFTWARE\\myapp\\", KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(Get(again, "installpath"), "/opt/y");
  std::string name;
  DWORD room = 100, type = 0, size = 0;
  ASSERT_EQ(store->EnumValue(again, 0, &name, &room, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(name, "InstallPath");
  EXPECT_EQ(store->EnumValue(again, 1, &name, &room, &type, nullptr, &size), ERROR_NO_MORE_ITEMS);

  HKEY soft = 0;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "software", KEY_READ, &soft), ERROR_SUCCESS);
  EXPECT_EQ(KeyNames(soft), std::vector<std::string>{"MyApp"});
  DWORD disposition = 0;
  HKEY same = 0;
  // Creating an existing key under another spelling opens it, and the disposition says so.
  ASSERT_EQ(store->CreateKeyEx(soft, "MYAPP", KEY_READ, &same, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryStoreTest, ErrorCodes) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "A\\B");
  HKEY a = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "A", KEY_ALL_ACCESS, &a), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, "v", "12345"), ERROR_SUCCESS);
  BYTE small[3];
  DWORD size = sizeof small;
  // Three bytes cannot hold the five of "12345": the call fails with ERROR_MORE_DATA and writes
  // the needed size back.
  EXPECT_EQ(store->QueryValueEx(k, "v", nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  std::string name;
  DWORD room = 1;  // "B" needs two with the null
  EXPECT_EQ(store->EnumKeyEx(a, 0, &name, &room), ERROR_MORE_DATA);

  HKEY out = 0;
  // The array initialiser makes every call in the listed order; the loop below only compares the
  // results, and the index in the message tells which case failed.
  struct Case {
    LONG got;
    LONG want;
  } cases[] = {
      {Open(HKEY_LOCAL_MACHINE, "A\\Missing", KEY_READ, &out), ERROR_FILE_NOT_FOUND},
      {Open(HKEY_LOCAL_MACHINE, "\\A", KEY_READ, &out), ERROR_BAD_PATHNAME},
      {Open(HKEY_LOCAL_MACHINE, "A\\\\B", KEY_READ, &out), ERROR_BAD_PATHNAME},
      {Open(HKEY_LOCAL_MACHINE, std::string(256, 'x'), KEY_READ, &out), ERROR_INVALID_PARAMETER},
      {Open(HKEY_LOCAL_MACHINE, "A", KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &out), ERROR_INVALID_PARAMETER},
      {Open(0x1234, "A", KEY_READ, &out), ERROR_INVALID_HANDLE},
      {store->QueryValueEx(k, "nothing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND},
      {store->DeleteValue(k, "nothing"), ERROR_FILE_NOT_FOUND},
      {store->EnumKeyEx(k, 0, &name, &room), ERROR_NO_MORE_ITEMS},
      {store->DeleteKeyEx(HKEY_LOCAL_MACHINE, "A"), ERROR_ACCESS_DENIED},  // has a subkey
      {store->DeleteKeyEx(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED},   // a root key
      {store->ConnectRegistry("\\\\elsewhere.invalid", HKEY_LOCAL_MACHINE, &out), ERROR_BAD_NETPATH},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;

  // A handle of a deleted key reports it; a closed handle is refused.
  EXPECT_EQ(store->DeleteKeyEx(a, "b"), ERROR_SUCCESS);
  // "b" deleted key B through a, since names match without case, so k, still open on B, now
  // reports ERROR_KEY_DELETED.
  EXPECT_EQ(SetText(k, "v", "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(store->CloseKey(k), ERROR_SUCCESS);
  // Closing a handle twice fails, and the closed handle is refused for writes too.
  EXPECT_EQ(store->CloseKey(k), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(k, "v", "x"), ERROR_INVALID_HANDLE);
  // Closing a predefined root handle succeeds.
  EXPECT_EQ(store->CloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, ThirtyTwoBitViewOfSoftware) {
  // The key is made through the 32-bit view; the cases show it is stored under
  // SOFTWARE\WOW6432Node, which any view can open by that full name.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  ASSERT_EQ(SetText(k, "Bits", "32"), ERROR_SUCCESS);
  Create(HKEY_LOCAL_MACHINE, "Software\\Native");
  Create(HKEY_CURRENT_USER, "Software\\Mine", KEY_ALL_ACCESS | KEY_WOW64_32KEY);

  struct Case {
    HKEY root;
    const char* path;
    REGSAM view;
    bool found;
  } cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", KEY_WOW64_32KEY, true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", KEY_WOW64_64KEY, false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, false},  // own view is the 64-bit one
      {HKEY_LOCAL_MACHINE, "software\\wow6432node\\vendor", 0, true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\Vendor", KEY_WOW64_32KEY, true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Native", KEY_WOW64_32KEY, false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Native", KEY_WOW64_64KEY, true},
      {HKEY_CURRENT_USER, "Software\\Mine", 0, true},  // only the machine's SOFTWARE has two views
  };
  // The view flag is added to the failure message so that failing cases can be told apart.
  for (const Case& c : cases) EXPECT_EQ(Exists(c.root, c.path, KEY_READ | c.view), c.found) << c.path << c.view;

  // A handle keeps its view for what is opened below it.
  HKEY soft32 = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ | KEY_WOW64_32KEY, &soft32), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(soft32, "Vendor"));
  // soft32's view carries over: Native, made in the 64-bit view, is not found below it unless the
  // open asks for KEY_WOW64_64KEY.
  EXPECT_FALSE(Exists(soft32, "Native"));
  EXPECT_TRUE(Exists(soft32, "Native", KEY_READ | KEY_WOW64_64KEY));
  HKEY vendor = 0;
  ASSERT_EQ(Open(soft32, "Vendor", KEY_READ, &vendor), ERROR_SUCCESS);
  EXPECT_EQ(Get(vendor, "Bits"), "32");
}

// Each case opens the parent key with one access mask and tries a set, a query, an enumeration and
// a subkey creation through it.
TEST_F(RegistryStoreTest, HandleAccessIsEnforced) {
  HKEY full = Create(HKEY_CURRENT_USER, "Acc\\Sub");
  ASSERT_EQ(SetText(full, "v", "1"), ERROR_SUCCESS);
  std::string name;
  struct Case {
    REGSAM sam;
    LONG set, query, enumKeys, createSub;
  } cases[] = {
      {KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_SET_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_ENUMERATE_SUB_KEYS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sam);
    HKEY k = 0;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Acc", c.sam, &k), ERROR_SUCCESS);
    EXPECT_EQ(SetText(k, "w", "2"), c.set);
    // Deleting a missing value fails with ERROR_FILE_NOT_FOUND when it is allowed, so only whether
    // it was denied is compared, against the set right.
    EXPECT_EQ(store->DeleteValue(k, "missing") == ERROR_ACCESS_DENIED, c.set == ERROR_ACCESS_DENIED);
    DWORD size = 0;
    // Likewise, w does not exist until a case with the set right writes it, so the query is
    // compared only on whether it was denied.
    EXPECT_EQ(store->QueryValueEx(k, "w", nullptr, nullptr, &size) == ERROR_ACCESS_DENIED,
              c.query == ERROR_ACCESS_DENIED);
    DWORD room = 10;
    EXPECT_EQ(store->EnumKeyEx(k, 0, &name, &room), c.enumKeys);
    HKEY sub = 0;
    // The access mask in the name gives each case a key that does not exist yet, so the call
    // really creates one.
    LONG rc = store->CreateKeyEx(k, "New" + std::to_string(c.sam), KEY_READ, &sub);
    EXPECT_EQ(rc, c.createSub);
    if (rc == ERROR_SUCCESS) store->CloseKey(sub);
    // An existing key opens through any handle.
    EXPECT_EQ(store->CreateKeyEx(k, "Sub", KEY_READ, &sub), ERROR_SUCCESS);
    store->CloseKey(sub);
    store->CloseKey(k);
  }
}

TEST_F(RegistryStoreTest, ValuesSurviveANewStoreOnTheSameFolder) {
  std::string allBytes;
  // All 256 byte values, stored under a name holding a percent sign, a backslash, a newline and a
  // two-byte UTF-8 character, must come back unchanged from the files.
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  const std::string oddName = "a name with %, \\ and\nlines \xC3\xA4";
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrun Test\\Deeper");
  ASSERT_EQ(store->SetValueEx(k, oddName, REG_BINARY, reinterpret_cast<const BYTE*>(allBytes.data()), 256),
            ERROR_SUCCESS);
  // A value with an empty name, and one of type REG_NONE with no data at all, must also come back
  // after reopening.
  ASSERT_EQ(store->SetValueEx(k, "", REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0\0"), 5), ERROR_SUCCESS);
  ASSERT_EQ(store->SetValueEx(k, "empty", REG_NONE, nullptr, 0), ERROR_SUCCESS);
  Create(HKEY_USERS, "Other");
  FILETIME before;
  // The last write time is read before the store is dropped; after reopening it must be equal, so
  // it must come from the file and not from the time of loading.
  ASSERT_EQ(store->QueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, &before), ERROR_SUCCESS);
  // Drops the first store so that the reopened one works from the files alone.
  store.reset();

  RegistryStore reopened(folder);
  HKEY r = 0;
  ASSERT_EQ(reopened.OpenKeyEx(HKEY_LOCAL_MACHINE, "software\\keldrun test\\deeper", KEY_READ, &r), ERROR_SUCCESS);
  struct Case {
    std::string name;
    DWORD type;
    std::string data;
  } cases[] = {{oddName, REG_BINARY, allBytes}, {"", REG_MULTI_SZ, std::string("a\0b\0\0", 5)}, {"empty", REG_NONE, ""}};
  for (const Case& c : cases) {
    // The type starts at 99 so that a type left unset fails the check; size starts as the buffer's
    // 300 bytes.
    DWORD type = 99, size = 300;
    std::string buf(300, '\0');
    ASSERT_EQ(reopened.QueryValueEx(r, c.name, &type, reinterpret_cast<BYTE*>(buf.data()), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(buf.substr(0, size), c.data);
  }
  FILETIME after;
  ASSERT_EQ(reopened.QueryInfoKey(r, nullptr, nullptr, nullptr, nullptr, nullptr, &after), ERROR_SUCCESS);
  EXPECT_EQ(after.dwLowDateTime, before.dwLowDateTime);
  EXPECT_EQ(after.dwHighDateTime, before.dwHighDateTime);
  HKEY soft = 0;
  ASSERT_EQ(reopened.OpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &soft), ERROR_SUCCESS);
  std::string name;
  DWORD room = 100;
  ASSERT_EQ(reopened.EnumKeyEx(soft, 0, &name, &room), ERROR_SUCCESS);
  EXPECT_EQ(name, "Keldrun Test");
  HKEY other = 0;
  // HKEY_USERS has its own file, and its key is found again without regard to case.
  EXPECT_EQ(reopened.OpenKeyEx(HKEY_USERS, "other", KEY_READ, &other), ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, FilesArePrivateAndWrittenWhole) {
  HKEY k = Create(HKEY_CURRENT_USER, "Secret");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(SetText(k, "v" + std::to_string(i), "x"), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The folder must be 0700 and every file in it 0600; only HKEY_CURRENT_USER was written, so its
  // data file is the only one beside the lock.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // No temporary file left; the lock file of the writers stays.
  EXPECT_EQ(names, (std::vector<std::string>{"HKEY_CURRENT_USER.dat", "registry.lock"}));
  for (const std::string& name : names) {
    ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// A temporary file of a root key's file found under the lock is a dead
// writer's: every kind of change removes it, keeps the values, and leaves
// other names alone.
TEST_F(RegistryStoreTest, AChangeRemovesTheTemporaryFilesOfDeadWriters) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Kept");
  ASSERT_EQ(SetText(k, "kept", "value"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, "gone", "soon"), ERROR_SUCCESS);
  HKEY user = Create(HKEY_CURRENT_USER, "Doomed");
  store->CloseKey(user);
  const std::string saved = (tmp.path() / "saved.dat").string();
  HKEY restored = Create(HKEY_CURRENT_USER, "Restored");
  // The hive is saved before the loop, so the RestoreKey case has a file to restore from.
  ASSERT_EQ(store->SaveKey(k, saved), ERROR_SUCCESS);
  struct Case {
    const char* what;
    std::function<LONG()> change;
  };
  const Case cases[] = {
      {"SetValueEx", [&] { return SetText(k, "new", "x"); }},
      {"DeleteValue", [&] { return store->DeleteValue(k, "gone"); }},
      {"CreateKeyEx", [&] {
         HKEY c = 0;
         LONG rc = store->CreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Made", KEY_ALL_ACCESS, &c);
         store->CloseKey(c);
         return rc;
       }},
      {"DeleteKeyEx", [&] { return store->DeleteKeyEx(HKEY_CURRENT_USER, "Doomed", 0); }},
      {"RestoreKey", [&] { return store->RestoreKey(restored, saved, 0); }},
  };
  // The names that get removed are a root's file name followed by ".tmp" and six characters; the
  // kept ones have a two-character tail, a base name that belongs to no root, or more text after
  // the six.
  const std::vector<std::string> dead = {"HKEY_LOCAL_MACHINE.dat.tmpAb3xZ9", "HKEY_CURRENT_USER.dat.tmp000000",
                                         "HKEY_USERS.dat.tmpqwerty"};
  const std::vector<std::string> others = {"HKEY_LOCAL_MACHINE.dat.tmpAB", "notes.dat.tmpAbcdef",
                                           "HKEY_LOCAL_MACHINE.dat.tmpAb3xZ9.keep"};
  for (const std::string& name : others) testsupport::writeFile(fs::path(folder) / name, "mine");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dead files are written anew before each change, since the previous change removed them.
    for (const std::string& name : dead) testsupport::writeFile(fs::path(folder) / name, std::string(4096, 'h'));
    ASSERT_EQ(c.change(), ERROR_SUCCESS);
    for (const std::string& name : dead) EXPECT_FALSE(fs::exists(fs::path(folder) / name)) << name;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(fs::path(folder) / name)) << name;
    EXPECT_EQ(Get(k, "kept"), "value");
  }
  // A fresh store on the folder reads what the changes left.
  store = std::make_unique<RegistryStore>(folder);
  HKEY again = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Kept", KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(Get(again, "kept"), "value");
  EXPECT_EQ(Get(again, "new"), "x");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\Made"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Doomed"));
}

TEST_F(RegistryStoreTest, FailedWriteIsReportedAndUndone) {
  // The folder lies below a plain file, so nothing can be written there.
  testsupport::writeFile(tmp.path() / "plain", "x");
  // Creating the folder fails, so every write fails; the checks below show that a failed create or
  // set leaves nothing behind in what the store reports.
  RegistryStore broken((tmp.path() / "plain" / "reg").string());
  HKEY k = 0;
  // The create of A\B fails with ERROR_REGISTRY_IO_FAILED, and A is then not found, so the part
  // made before the failed write is undone.
  EXPECT_EQ(broken.CreateKeyEx(HKEY_CURRENT_USER, "A\\B", KEY_ALL_ACCESS, &k), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(broken.OpenKeyEx(HKEY_CURRENT_USER, "A", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // A root opens even with no file, since "" names the root itself; a write through it fails in
  // the same way.
  ASSERT_EQ(broken.OpenKeyEx(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(broken.SetValueEx(k, "v", REG_NONE, nullptr, 0), ERROR_REGISTRY_IO_FAILED);
  DWORD size = 0;
  EXPECT_EQ(broken.QueryValueEx(k, "v", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryStoreTest, DamagedFileIsReportedAndKept) {
  fs::create_directories(folder);
  const std::string damaged = "KELDRUN-REGISTRY 1\nK 0 :\nV x :a :zz\nEND\n";
  testsupport::writeFile(fs::path(folder) / "HKEY_USERS.dat", damaged);
  HKEY k = 0;
  // The change is refused with ERROR_REGISTRY_CORRUPT, and the damaged bytes stay on disk
  // unchanged.
  EXPECT_EQ(store->CreateKeyEx(HKEY_USERS, "A", KEY_ALL_ACCESS, &k), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(testsupport::readFile(fs::path(folder) / "HKEY_USERS.dat"), damaged);
  EXPECT_EQ(store->CreateKeyEx(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);  // other roots work
}

TEST_F(RegistryStoreTest, KeyInfoCountsCharacters) {
  HKEY k = Create(HKEY_CURRENT_USER, "Info");
  Create(k, "\xC3\x84pfel");  // five characters, six bytes
  Create(k, "ab");
  ASSERT_EQ(store->SetValueEx(k, "\xE2\x82\xAC\xE2\x82\xAC", REG_BINARY, reinterpret_cast<const BYTE*>("1234567"), 7),
            ERROR_SUCCESS);
  DWORD subKeys, maxSub, values, maxName, maxData;
  // Maximum lengths count characters, not bytes: the longest subkey name has five characters, the
  // value name of two euro signs counts 2 though it is six bytes, and the data is 7 bytes.
  ASSERT_EQ(store->QueryInfoKey(k, &subKeys, &maxSub, &values, &maxName, &maxData, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<DWORD>({subKeys, maxSub, values, maxName, maxData}), std::vector<DWORD>({2, 5, 1, 2, 7}));
  EXPECT_EQ(KeyNames(k), (std::vector<std::string>{"ab", "\xC3\x84pfel"}));
}

TEST_F(RegistryStoreTest, HiveFilesSaveRestoreLoadAndUnload) {
  HKEY k = Create(HKEY_CURRENT_USER, "Src\\Child");
  ASSERT_EQ(SetText(k, "v", "saved"), ERROR_SUCCESS);
  HKEY src = 0;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Src", KEY_ALL_ACCESS, &src), ERROR_SUCCESS);
  const std::string hive = (tmp.path() / "src.hive").string();
  ASSERT_EQ(store->SaveKey(src, hive), ERROR_SUCCESS);
  // SaveKey will not overwrite an existing file; it returns ERROR_ALREADY_EXISTS instead.
  EXPECT_EQ(store->SaveKey(src, hive), ERROR_ALREADY_EXISTS);

  // Restore puts the saved subtree in place of another key's content.
  HKEY dst = Create(HKEY_CURRENT_USER, "Dst\\Gone");
  HKEY dstTop = 0;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, "Dst", KEY_ALL_ACCESS, &dstTop), ERROR_SUCCESS);
  ASSERT_EQ(store->RestoreKey(dstTop, hive, 0), ERROR_SUCCESS);
  EXPECT_EQ(KeyNames(dstTop), std::vector<std::string>{"Child"});
  // Restoring removed Dst's old subkey Gone, so dst, still open on it, reports the key deleted.
  EXPECT_EQ(SetText(dst, "x", "y"), ERROR_KEY_DELETED);

  // A loaded hive writes its changes to its own file and leaves the store's.
  ASSERT_EQ(store->LoadKey(HKEY_LOCAL_MACHINE, "Loaded", hive), ERROR_SUCCESS);
  // One hive file can be loaded only once at a time, even under another root.
  EXPECT_EQ(store->LoadKey(HKEY_USERS, "Twice", hive), ERROR_ALREADY_EXISTS);
  HKEY child = 0;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Loaded\\Child", KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  EXPECT_EQ(Get(child, "v"), "saved");
  ASSERT_EQ(SetText(child, "v", "changed"), ERROR_SUCCESS);
  // A loaded hive's top key cannot be deleted; it can only be unloaded.
  EXPECT_EQ(store->DeleteKeyEx(HKEY_LOCAL_MACHINE, "Loaded"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(store->UnLoadKey(HKEY_LOCAL_MACHINE, "Loaded"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Loaded"));
  EXPECT_EQ(store->UnLoadKey(HKEY_LOCAL_MACHINE, "Loaded"), ERROR_FILE_NOT_FOUND);
  // Loading the file again shows that the change was written to the hive file.
  ASSERT_EQ(store->LoadKey(HKEY_USERS, "Again", hive), ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_USERS, "Again\\Child", KEY_READ, &child), ERROR_SUCCESS);
  EXPECT_EQ(Get(child, "v"), "changed");

  // A replacement takes effect when the hive is unloaded.
  const std::string other = (tmp.path() / "other.hive").string(), backup = (tmp.path() / "backup.hive").string();
  ASSERT_EQ(store->SaveKey(dstTop, other), ERROR_SUCCESS);
  // On Src, an ordinary key, ReplaceKey is refused with ERROR_INVALID_PARAMETER, while on the
  // loaded Again it succeeds.
  EXPECT_EQ(store->ReplaceKey(HKEY_CURRENT_USER, "Src", other, backup), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(store->ReplaceKey(HKEY_USERS, "Again", other, backup), ERROR_SUCCESS);
  // On unload, the old hive file is kept as backup and other takes its place, so other no longer
  // exists under its own name.
  ASSERT_EQ(store->UnLoadKey(HKEY_USERS, "Again"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(other));
  ASSERT_EQ(store->LoadKey(HKEY_USERS, "Third", hive), ERROR_SUCCESS);
  ASSERT_EQ(Open(HKEY_USERS, "Third\\Child", KEY_READ, &child), ERROR_SUCCESS);
  // other was saved from dstTop, which got the hive's content at the restore, before the loaded
  // copy's v became "changed"; so Third reads "saved".
  EXPECT_EQ(Get(child, "v"), "saved");  // the restored copy's content
}

// Four threads share one store and one key; all 4 x 20 = 80 distinct names must reach the files,
// as a new store reads them.
TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      HKEY k = 0;
      ASSERT_EQ(store->CreateKeyEx(HKEY_CURRENT_USER, "Busy", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
      for (int i = 0; i < 20; ++i) ASSERT_EQ(SetText(k, std::to_string(t) + "-" + std::to_string(i), "x"), ERROR_SUCCESS);
      store->CloseKey(k);
    });
  for (auto& th : threads) th.join();
  store.reset();
  RegistryStore reopened(folder);
  HKEY k = 0;
  ASSERT_EQ(reopened.OpenKeyEx(HKEY_CURRENT_USER, "Busy", KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(reopened.QueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, 80u);
}

// Child processes of a test, made by fork while the test runs no thread of
// its own; each runs a body whose result is its exit status. The pipes let
// the test hold them at the same step.
class Processes {
public:
  // Both pipes are made up front: up_ carries one byte from a child for each step it reaches, and
  // down_ carries one byte back per child to release it.
  Processes() {
    EXPECT_EQ(::pipe(up_), 0);
    EXPECT_EQ(::pipe(down_), 0);
  }
  ~Processes() {
    // Any child still listed was never waited for; it is killed and reaped so that none outlives
    // the test.
    for (pid_t p : pids_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    for (int fd : {up_[0], up_[1], down_[0], down_[1]}) ::close(fd);
  }
  // Inside a body: tells the test that this child reached a step, then waits
  // until the test lets every child go on.
  void Step() {
    char byte = 's';
    // A failed pipe call ends the child with 90, which differs from the statuses 0 to 4 that the
    // bodies return.
    if (::write(up_[1], &byte, 1) != 1 || ::read(down_[0], &byte, 1) != 1) _exit(90);
  }
  void Start(std::function<int()> body) {
    // Flushing first means the child starts with empty stdio buffers and cannot write the parent's
    // pending output a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 91 stands for a body that threw; _exit then ends the child without running the test
      // process's destructors or atexit handlers.
      int rc = 91;
      try {
        rc = body();
      } catch (...) {
      }
      _exit(rc);
    }
    pids_.push_back(pid);
  }
  // Waits until every child reached its step (bounded, so a child that died
  // fails the test instead of holding it), then lets them go on.
  void StepAll() {
    // One byte is read per child, each waited for at most 120000 ms (two minutes), so a missing
    // child fails the assertion instead of hanging the run.
    for (size_t i = 0; i < pids_.size(); ++i) {
      pollfd p{up_[0], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 120000), 1) << "a child did not reach its step";
      char byte = 0;
      ASSERT_EQ(::read(up_[0], &byte, 1), 1);
    }
    // One 'g' goes out per child; each child blocked in Step reads exactly one byte, so every
    // child is released.
    const std::string go(pids_.size(), 'g');
    ASSERT_EQ(::write(down_[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  }
  // Exit statuses in start order; -1 for a child that did not exit.
  std::vector<int> Wait() {
    std::vector<int> out;
    for (pid_t p : pids_) {
      int status = 0;
      // A child killed by a signal, or one that waitpid cannot reap, gives -1.
      out.push_back(::waitpid(p, &status, 0) == p && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // Clearing the list keeps the destructor from killing pids that were already reaped.
    pids_.clear();
    return out;
  }

private:
  int up_[2] = {-1, -1}, down_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

// For example, writer 1 in round 7 gives the name "w1-7" and the data "1007", so every value is
// distinct and can be checked.
std::string ValueName(int writer, int round) { return "w" + std::to_string(writer) + "-" + std::to_string(round); }
std::string ValueData(int writer, int round) { return std::to_string(writer * 1000 + round); }

// Two processes share one store as they would the platform's registry: they
// write values of one key at the same time, and each reads all of them.
TEST_F(RegistryStoreTest, TwoProcessesWritingOneKeyLoseNothing) {
  constexpr int kWriters = 2, kRounds = 100;
  // The parent drops its store, so only the two children's stores touch the folder while they run.
  store.reset();
  Processes kids;
  for (int me = 0; me < kWriters; ++me)
    kids.Start([&, me] {
      // Each child opens its own store on the shared folder, as a separate program would.
      RegistryStore mine(folder);
      HKEY k = 0;
      if (mine.CreateKeyEx(HKEY_CURRENT_USER, "Software\\Shared", KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return 1;
      kids.Step();  // all start writing together
      for (int i = 0; i < kRounds; ++i)
        if (SetTextIn(mine, k, ValueName(me, i), ValueData(me, i)) != ERROR_SUCCESS) return 2;
      kids.Step();  // every writer is done
      for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kRounds; ++i)
          if (ValueIn(mine, k, ValueName(w, i)) != ValueData(w, i)) return w == me ? 3 : 4;
      return 0;
    });
  // The first StepAll releases both writers together; the second lets them read only after both
  // have finished writing.
  kids.StepAll();
  kids.StepAll();
  EXPECT_EQ(kids.Wait(), std::vector<int>(kWriters, 0));  // 3: lost its own value, 4: missed the other's

  RegistryStore files(folder);
  HKEY k = 0;
  ASSERT_EQ(files.OpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(files.QueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // 2 writers x 100 rounds gives 200 values in the files.
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kRounds));
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(ValueIn(files, k, ValueName(w, i)), ValueData(w, i));
}

// A sets a value, another process B sets 100 more in the same key and deletes
// a key that A holds open, then A sets one more: A sees what B did, and the
// files keep all of it.
TEST_F(RegistryStoreTest, AChangeKeepsWhatAnotherProcessChanged) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Folder");
  ASSERT_EQ(SetText(k, "a0", "first"), ERROR_SUCCESS);
  HKEY gone = Create(k, "Gone");
  Processes b;
  b.Start([&] {
    RegistryStore other(folder);
    HKEY key = 0;
    if (other.OpenKeyEx(HKEY_CURRENT_USER, "Software\\Folder", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
    for (int i = 0; i < 100; ++i)
      if (SetTextIn(other, key, "b" + std::to_string(i), std::to_string(i)) != ERROR_SUCCESS) return 2;
    // Deleting Gone removes a key that the parent still holds open through gone.
    return other.DeleteKeyEx(key, "Gone") == ERROR_SUCCESS ? 0 : 3;
  });
  // B runs to its end before A writes again, so A's next change must pick up B's values and
  // deletion rather than write back its older view.
  ASSERT_EQ(b.Wait(), std::vector<int>{0});
  ASSERT_EQ(SetText(k, "a1", "second"), ERROR_SUCCESS);

  EXPECT_EQ(ValueIn(*store, k, "b57"), "57");
  EXPECT_EQ(SetText(gone, "x", "y"), ERROR_KEY_DELETED);
  // The subkey Gone, deleted by B, is no longer listed.
  EXPECT_EQ(KeyNames(k), std::vector<std::string>{});
  RegistryStore files(folder);
  HKEY r = 0;
  ASSERT_EQ(files.OpenKeyEx(HKEY_CURRENT_USER, "Software\\Folder", KEY_READ, &r), ERROR_SUCCESS);
  // keys starts at 9 so that a count left unwritten fails; the 102 values are a0, a1 and b0 to
  // b99.
  DWORD values = 0, keys = 9;
  ASSERT_EQ(files.QueryInfoKey(r, &keys, nullptr, &values, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, 102u);
  EXPECT_EQ(keys, 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ValueIn(files, r, "b" + std::to_string(i)), std::to_string(i));
  EXPECT_EQ(ValueIn(files, r, "a0"), "first");
  EXPECT_EQ(ValueIn(files, r, "a1"), "second");
}

// Without a lock file that excludes the other writers no change is made: a
// FIFO, a folder or a symbolic link in its place is a write failure, at once.
TEST_F(RegistryStoreTest, ALockFileThatCannotBeLockedRefusesChanges) {
  const std::string lock = folder + "/registry.lock";
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(lock); }},
      {"link", [&] { fs::create_symlink(tmp.path() / "elsewhere", lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts on an emptied folder with a new store, then puts the obstacle where
    // registry.lock would be.
    fs::remove_all(folder);
    store = std::make_unique<RegistryStore>(folder);
    fs::create_directories(folder);
    c.make();
    HKEY k = 0;
    LONG rc = ERROR_SUCCESS;
    // StuckOnFifo guards against an open that waits on the FIFO; the change must fail at once with
    // ERROR_REGISTRY_IO_FAILED.
    EXPECT_FALSE(testsupport::StuckOnFifo(lock, [&] { rc = store->CreateKeyEx(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, &k); }));
    EXPECT_EQ(rc, ERROR_REGISTRY_IO_FAILED);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    EXPECT_EQ(SetText(k, "v", "x"), ERROR_REGISTRY_IO_FAILED);
    // No data file is written and the link's target is not created, so the link was not followed.
    EXPECT_FALSE(fs::exists(folder + "/HKEY_CURRENT_USER.dat"));
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
  }
}

// A loaded hive belongs to the store that loaded it. A key of the same name
// that another store makes in the root's file stays there, hidden behind the
// hive until it is unloaded.
TEST_F(RegistryStoreTest, AHiveHidesAnotherStoresKeyAndKeepsIt) {
  HKEY src = Create(HKEY_CURRENT_USER, "Src");
  ASSERT_EQ(SetText(src, "v", "hive"), ERROR_SUCCESS);
  const std::string hive = (tmp.path() / "src.hive").string();
  ASSERT_EQ(store->SaveKey(src, hive), ERROR_SUCCESS);
  ASSERT_EQ(store->LoadKey(HKEY_LOCAL_MACHINE, "Loaded", hive), ERROR_SUCCESS);

  RegistryStore other(folder);
  HKEY mine = 0;
  // The second store does not have the hive loaded, so it makes Loaded\Mine as an ordinary key in
  // the HKEY_LOCAL_MACHINE file.
  ASSERT_EQ(other.CreateKeyEx(HKEY_LOCAL_MACHINE, "Loaded\\Mine", KEY_ALL_ACCESS, &mine), ERROR_SUCCESS);
  ASSERT_EQ(SetTextIn(other, mine, "v", "file"), ERROR_SUCCESS);
  // This store's rewrite of the file must keep the other store's key, though that key is hidden
  // behind the hive here.
  Create(HKEY_LOCAL_MACHINE, "Written");  // rewrites the root's file

  HKEY k = 0;
  // While the hive is loaded, Loaded shows only the hive's content.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Loaded\\Mine", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Loaded", KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(Get(k, "v"), "hive");
  EXPECT_EQ(ValueIn(other, mine, "v"), "file");
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Written"));
  ASSERT_EQ(store->UnLoadKey(HKEY_LOCAL_MACHINE, "Loaded"), ERROR_SUCCESS);
  // After unloading, the key from the file appears.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Loaded\\Mine", KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(Get(k, "v"), "file");
  // A fresh store confirms that both keys reached the file.
  RegistryStore files(folder);
  ASSERT_EQ(files.OpenKeyEx(HKEY_LOCAL_MACHINE, "Loaded\\Mine", KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(files.OpenKeyEx(HKEY_LOCAL_MACHINE, "Written", KEY_READ, &k), ERROR_SUCCESS);
}

}  // namespace

// A FIFO in place of a root's file would hold every caller in its open: the
// root reads as failing, its FIFO stays, and other roots work.
TEST_F(RegistryStoreTest, AFifoInPlaceOfARootFileIsAReadFailure) {
  fs::create_directories(folder);
  const std::string fifo = folder + "/HKEY_LOCAL_MACHINE.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HKEY k = 0;
  LONG rc = ERROR_SUCCESS;
  // StuckOnFifo guards against an open that waits for ever for a writer; reading the root must
  // fail instead of blocking.
  EXPECT_FALSE(testsupport::StuckOnFifo(fifo, [&] { rc = store->OpenKeyEx(HKEY_LOCAL_MACHINE, "", KEY_READ, &k); }));
  EXPECT_EQ(rc, ERROR_REGISTRY_IO_FAILED);
  EXPECT_FALSE(testsupport::StuckOnFifo(fifo, [&] { rc = store->CreateKeyEx(HKEY_LOCAL_MACHINE, "A", KEY_ALL_ACCESS, &k); }));
  EXPECT_EQ(rc, ERROR_REGISTRY_IO_FAILED);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(store->CreateKeyEx(HKEY_CURRENT_USER, "A", KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
}
