/*
 * Checks the Classes.h streams: memory, string, bytes and file streams, their position and size
 * rules, copying between streams, and which exception each failure raises, with its message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Classes.h"
#include "TestSupport.h"

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Position(), 5);
  m.SetPosition(8);  // writing past the end fills with zeros
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 9), std::string("hello\0\0\0!", 9));
  // In the 9-byte stream, -4 from the end puts the position at 5. A read of 10 then gets the 4
  // bytes left, and the next read gets 0.
  m.Seek(-4, soEnd);
  char buf[4];
  EXPECT_EQ(m.Read(buf, 10), 4);
  EXPECT_EQ(m.Read(buf, 1), 0);
  m.SetSize(2);
  // Shrinking the size below the position pulls the position back to the new end.
  EXPECT_EQ(m.Position(), 2);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
}

TEST(Streams, ShortReadsRaiseTheStreamReadError) {
  TStringStream s("abc");
  char buf[8];
  try {
    // ReadBuffer needs all 4 bytes and only 3 exist, so it raises instead of returning a short
    // count the way Read does.
    s.ReadBuffer(buf, 4);
    FAIL() << "no error";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  testsupport::TempDir tmp;
  testsupport::writeFile(tmp.path() / "ro", "x");
  TFileStream ro(tmp.str() + "ro", fmOpenRead);
  try {
    // A stream opened with fmOpenRead refuses writes.
    ro.WriteBuffer("y", 1);
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

TEST(Streams, StringStreamAndCopyFrom) {
  TStringStream src("0123456789");
  TStringStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);  // 0 copies everything from the start
  EXPECT_EQ(dst.DataString(), "0123456789");
  src.SetPosition(2);
  TStringStream part;
  // A nonzero count copies from the source's current position, which is 2 here.
  part.CopyFrom(src, 3);
  EXPECT_EQ(part.DataString(), "234");
  src.SetPosition(8);
  // Only 2 bytes remain after position 8, so a copy of 5 raises EReadError.
  EXPECT_THROW(part.CopyFrom(src, 5), EReadError);
  src.SetPosition(1);
  EXPECT_EQ(src.ReadString(3), "123");
  TBytesStream b(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(b.Size(), 3);
}

TEST(Streams, FileStreamModesAndErrors) {
  testsupport::TempDir tmp;
  const std::string path = tmp.str() + "f.bin";
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abcdef", 6);
  }
  {
    TFileStream f(path, fmOpenReadWrite);
    EXPECT_EQ(f.Size(), 6);
    f.Seek(2, soBeginning);
    f.WriteBuffer("XY", 2);
    // Writing at position 2 gives abXYef, and SetSize(5) cuts the last byte.
    f.SetSize(5);
  }
  EXPECT_EQ(testsupport::readFile(path), "abXYe");
  {
    TFileStream f(path, fmCreate);  // creating empties an existing file
  }
  EXPECT_EQ(testsupport::readFile(path), "");

  try {
    TFileStream f(tmp.str() + "none", fmOpenRead);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // The message quotes the path and adds the system's reason text.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + tmp.str() + "none\". No such file or directory");
  }
  EXPECT_THROW(TFileStream(tmp.str(), fmOpenRead), EFOpenError);  // a folder
  // Opening a folder fails at open time, and creating a file under a missing folder raises the
  // separate create error.
  EXPECT_THROW(TFileStream(tmp.str() + "no/dir/f", fmCreate), EFCreateError);

  TMemoryStream m;
  m.WriteBuffer("data", 4);
  m.SaveToFile(tmp.str() + "m.bin");
  TMemoryStream back;
  back.LoadFromFile(tmp.str() + "m.bin");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), 4), "data");
  EXPECT_THROW(back.LoadFromFile(tmp.str() + "none"), EFOpenError);
}
