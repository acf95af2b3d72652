/*
 * Checks the SysUtils file and process helpers in a scratch folder from testsupport::TempDir. It
 * covers creating nested folders, telling files from folders, renaming, deleting and sizes, the
 * current folder, and environment variables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "SysUtils.h"
#include "TestSupport.h"

TEST(FileHelpers, CreateRenameDelete) {
  testsupport::TempDir tmp;
  const std::string root = tmp.str();
  // The trailing slash is accepted, and every missing level is created.
  EXPECT_TRUE(ForceDirectories(root + "x/y/z/"));
  EXPECT_TRUE(DirectoryExists(root + "x/y/z"));
  EXPECT_FALSE(FileExists(root + "x/y/z"));
  testsupport::writeFile(root + "x/a.txt", "1");
  EXPECT_TRUE(FileExists(root + "x/a.txt"));
  EXPECT_FALSE(DirectoryExists(root + "x/a.txt"));
  EXPECT_FALSE(ForceDirectories(root + "x/a.txt/sub"));  // a file is in the way
  testsupport::writeFile(root + "x/b.txt", "2");
  EXPECT_FALSE(RenameFile(root + "x/a.txt", root + "x/b.txt"));  // never replaces
  EXPECT_EQ(testsupport::readFile(root + "x/b.txt"), "2");
  EXPECT_TRUE(RenameFile(root + "x/a.txt", root + "x/c.txt"));
  EXPECT_FALSE(FileExists(root + "x/a.txt"));
  // The rename moved the one-byte file; once it is deleted, a second delete fails and FileSizeOf
  // gives -1.
  EXPECT_EQ(FileSizeOf(root + "x/c.txt"), 1);
  EXPECT_TRUE(DeleteFile(root + "x/c.txt"));
  EXPECT_FALSE(DeleteFile(root + "x/c.txt"));
  EXPECT_EQ(FileSizeOf(root + "x/c.txt"), -1);
}

TEST(FileHelpers, CurrentFolderAndEnvironment) {
  testsupport::TempDir tmp;
  const std::string before = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(tmp.path().string()));
  // GetCurrentDir returns the resolved path, so it is compared with the canonical form of the
  // folder.
  EXPECT_EQ(GetCurrentDir(), std::filesystem::canonical(tmp.path()).string());
  EXPECT_FALSE(SetCurrentDir(tmp.str() + "missing"));
  // The old folder is restored so later tests don't run inside tmp.
  ASSERT_TRUE(SetCurrentDir(before));
  ::setenv("KELDRUN_RTL_TEST_VAR", "v=1", 1);
  EXPECT_EQ(GetEnvironmentVariable("KELDRUN_RTL_TEST_VAR"), "v=1");
  ::unsetenv("KELDRUN_RTL_TEST_VAR");
  // An unset variable reads as an empty string. The value containing "=" came back whole.
  EXPECT_EQ(GetEnvironmentVariable("KELDRUN_RTL_TEST_VAR"), "");
}
