/*
 * Checks that TCompress writes a four-byte low-byte-first length count followed by a standard zlib
 * stream, byte for byte the same as zlib's own compress2 output. Helpers build repeatable text,
 * reference streams, the count prefix and round trips through string streams. Names lists a
 * temporary folder so that each test can check no extra files were left behind. Other tests cover
 * odd counts, stream positions, damaged input, same-path and missing files, and a write cut short
 * by a file size limit, after which the old target must be unchanged.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Exceptions.h"
#include "TestSupport.h"
#include "uCompress.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Rows of a data packet: text that compresses about 6 to 1.
std::string Sample(size_t n) {
  std::string s;
  s.reserve(n + 128);
  // A fixed seed gives the same rows on every run, so the expected bytes do not change between
  // runs.
  uint32_t r = 12345;
  char line[128];
  for (unsigned id = 1; s.size() < n; ++id) {
    // A linear congruential step; uint32_t arithmetic wraps modulo 2^32.
    r = r * 1103515245u + 12345u;
    snprintf(line, sizeof line, "<ROW id=\"%u\" name=\"item %u\" price=\"%u.%02u\" date=\"2024-%02u-%02u\"/>\r\n", id,
             r >> 20, (r >> 8) % 1000, r % 100, 1 + (r >> 4) % 12, 1 + (r >> 12) % 28);
    s += line;
  }
  // Cuts the last row part-way, so the length is exactly n. For n = 5 only the first five
  // characters of row 1 remain, and for n = 0 the loop never runs.
  s.resize(n);
  return s;
}

std::string Compress2(const std::string& plain) {
  // compressBound is zlib's worst-case output size, so compress2 cannot run out of room. The call
  // then shrinks n to the real length.
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(plain.data()),
                      plain.size(), 6),
            Z_OK);
  out.resize(n);
  return out;
}

// A deflate stream of plain in another wrapping (windowBits 31 gzip, -15 raw).
std::string Deflated(const std::string& plain, int windowBits) {
  z_stream zs{};
  // windowBits picks the wrapper: 31 is 15 plus 16 for a gzip header, and -15 is a bare deflate
  // stream with no header or checksum.
  deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // One Z_FINISH call must end the stream, so the buffer gets deflateBound plus slack for the gzip
  // header.
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // total_out is the number of bytes deflate actually wrote.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The count in little-endian order, low byte first: 70000 is 0x011170, giving the bytes 70 11 01
// 00.
std::string Count(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

std::string Packed(const std::string& plain) {
  TStringStream in(plain);
  return TCompress().CompressStream(in)->DataString();
}

// The input is expected to be read to its very end, so a reader that leaves the checksum or extra
// bytes unread fails here.
std::string Unpacked(const std::string& container) {
  TStringStream in(container);
  auto out = TCompress().DecompressStream(in, true);
  EXPECT_EQ(in.Position(), in.Size());
  return out->DataString();
}

// Sorted so the listing can be compared with a fixed vector whatever order the directory iterator
// returns.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Compress, RoundTripsAsCompress2Writes) {
  TempDir dir;
  const std::string file = dir.str() + "data", packed = dir.str() + "c__data", back = dir.str() + "back";
  // Empty, shorter than the count, past 65535, and 64 MiB, large enough that any chunked reading
  // or writing has to be exercised.
  for (size_t n : {size_t{0}, size_t{5}, size_t{70000}, size_t{64} << 20}) {
    SCOPED_TRACE(n);
    const std::string plain = Sample(n);
    // The expected container is the length count followed by exactly what compress2 gives at level
    // 6.
    const std::string want = Count(static_cast<uint32_t>(n)) + Compress2(plain);
    const std::string got = Packed(plain);
    EXPECT_TRUE(got == want);  // not EXPECT_EQ: no 64 MiB failure text
    EXPECT_TRUE(Unpacked(got) == plain);

    // Only small sizes are tried, to avoid copying 64 MiB into a memory stream.
    if (n < (size_t{1} << 20)) {  // the same path as the string stream's
      TMemoryStream mem;
      mem.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
      auto m = TCompress().CompressStream(mem);
      // The result is expected to be left positioned at its end.
      EXPECT_EQ(m->Position(), m->Size());
      EXPECT_TRUE(std::string(m->Memory(), m->Memory() + m->Size()) == want);
    }

    writeFile(file, plain);
    TCompress().CompressFile(file, packed);
    EXPECT_TRUE(readFile(packed) == want);
    TCompress().DecompressFile(packed, back);
    EXPECT_TRUE(readFile(back) == plain);
  }
  // Only these three names may remain; any temporary file from the file methods would show up
  // here.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"back", "c__data", "data"}));
}

TEST(Compress, FixedBytes) {
  // Empty data: a zero count, then zlib's header 78 9C and an empty final block.
  EXPECT_EQ(Packed(""), std::string("\0\0\0\0\x78\x9C\x03\0\0\0\0\x01", 12));
  const std::string abc = Packed("abc");
  // The count for 3, then zlib's header; the deflate bytes after it are not pinned.
  EXPECT_EQ(abc.substr(0, 6), std::string("\x03\0\0\0\x78\x9C", 6));
  EXPECT_EQ(Count(70000), std::string("\x70\x11\x01\0", 4));
  EXPECT_EQ(Packed(Sample(70000)).substr(0, 4), Count(70000));
}

TEST(Compress, ZeroOrNegativeCountUnpacksEverything) {
  const std::string plain = Sample(100000), z = Compress2(plain);
  EXPECT_TRUE(Unpacked(Count(0) + z) == plain);
  // 0xFFFFFFFF is -1 and 0x80000000 is the lowest value when read as a signed 32-bit count; like
  // zero, each is expected to unpack the whole stream.
  EXPECT_TRUE(Unpacked(Count(0xFFFFFFFF) + z) == plain);
  EXPECT_TRUE(Unpacked(Count(0x80000000) + z) == plain);
  // A smaller count gives that many bytes; the rest of the stream is still checked.
  EXPECT_EQ(Unpacked(Count(10) + z), plain.substr(0, 10));
  std::string bad = Count(10) + z;
  // The last byte belongs to zlib's Adler-32 trailer. The test expects it to be checked even
  // though the ten requested bytes come out earlier.
  bad[bad.size() - 1] ^= 1;
  EXPECT_THROW(Unpacked(bad), EZDecompressionError);
}

TEST(Compress, PositionsOfTheStreams) {
  // The whole input is packed whatever its position; the reader starts at the
  // stream's position and stops right after the zlib stream.
  TStringStream in("hello, world");
  in.SetPosition(7);
  auto packed = TCompress().CompressStream(in);
  // Packing leaves the source position where it was.
  EXPECT_EQ(in.Position(), 7);
  TStringStream framed("head" + packed->DataString() + "tail");
  framed.SetPosition(4);
  auto out = TCompress().DecompressStream(framed, false);
  EXPECT_EQ(out->DataString(), "hello, world");
  EXPECT_EQ(out->Position(), 12);
  // Asking for 10 bytes returns only the 4 left, which shows the reader stopped exactly at the end
  // of the zlib stream.
  EXPECT_EQ(framed.ReadString(10), "tail");
}

TEST(Compress, DamagedInputRaisesAndLeavesTheTargetAsItWas) {
  const std::string plain = Sample(300000), z = Compress2(plain), good = Count(300000) + z;
  std::string flipped = good;
  // A byte in the middle of the deflate data, so the header still reads as valid.
  flipped[good.size() / 2] ^= 0x55;
  std::string dictionary = good;
  dictionary[5] = '\xBB';  // FDICT set; 78 BB still passes the header check
  struct Case {
    const char* what;
    std::string bytes;
    bool damaged;  // EZDecompressionError rather than the plain read error
  };
  const Case cases[] = {
      {"empty", "", false},
      {"three bytes", std::string("\x05\0\0", 3), false},
      {"count only", Count(5), false},
      {"cut in the deflate data", good.substr(0, good.size() / 2), false},
      {"cut in the checksum", good.substr(0, good.size() - 1), false},
      {"count above the data", Count(300001) + z, false},
      {"largest count", Count(0x7FFFFFFF) + Compress2("tiny"), false},
      {"flipped byte", flipped, true},
      {"preset dictionary", dictionary, true},
      {"gzip stream", Count(300000) + Deflated(plain, 31), true},
      {"raw deflate", Count(300000) + Deflated(plain, -15), true},
      {"not compressed", Count(5) + "hello", true},
  };
  TempDir dir;
  const std::string in = dir.str() + "c__t", target = dir.str() + "t";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Corrupt content is expected to raise EZDecompressionError. Short or truncated input is
    // expected to raise EReadError with the plain "Stream read error" message, and the next branch
    // fails on either of the other outcomes.
    if (c.damaged) {
      EXPECT_THROW(Unpacked(c.bytes), EZDecompressionError);
    } else {
      try {
        Unpacked(c.bytes);
        ADD_FAILURE() << "no error";
      } catch (const EZDecompressionError& e) {
        ADD_FAILURE() << e.Message;
      } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, "Stream read error");
      }
    }
    // Through the file path, every case, damaged or short, is expected to raise EReadError and
    // leave the existing target untouched.
    writeFile(in, c.bytes);
    writeFile(target, "old target");
    EXPECT_THROW(TCompress().DecompressFile(in, target), EReadError);
    EXPECT_EQ(readFile(target), "old target");
  }
  // No partial output or temporary file may remain after any of the failures.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"c__t", "t"}));
}

TEST(Compress, SamePathAndMissingFiles) {
  TempDir dir;
  const std::string f = dir.str() + "f", none = dir.str() + "none", out = dir.str() + "out";
  const std::string plain = Sample(200000);
  writeFile(f, plain);
  ::chmod(f.c_str(), 0640);
  // The same path for source and target: the file is replaced by its own packed form, then
  // unpacked in place.
  TCompress().CompressFile(f, f);
  EXPECT_TRUE(readFile(f) == Count(200000) + Compress2(plain));
  TCompress().DecompressFile(f, f);
  EXPECT_TRUE(readFile(f) == plain);
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a rewrite keeps the file's mode

  // A missing source is expected to be silently ignored when compressing but to raise EFOpenError
  // when decompressing, and in both cases an existing target keeps its contents.
  TCompress().CompressFile(none, out);  // nothing to compress: nothing made
  EXPECT_THROW(TCompress().DecompressFile(none, out), EFOpenError);
  writeFile(out, "kept");
  TCompress().CompressFile(none, out);
  EXPECT_THROW(TCompress().DecompressFile(none, out), EFOpenError);
  EXPECT_EQ(readFile(out), "kept");
  // A target in a folder that does not exist is expected to raise EInOutError.
  EXPECT_THROW(TCompress().CompressFile(f, dir.str() + "no/such/folder"), EInOutError);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"f", "out"}));
}

TEST(Compress, FailedWriteLeavesTheTargetAsItWas) {
  // A file size limit makes the write fail part-way, as a full disk would.
  TempDir dir;
  const std::string plain = Sample(4 << 20), in = dir.str() + "in", packed = dir.str() + "c__in";
  writeFile(in, plain);
  TCompress().CompressFile(in, packed);
  const std::string container = readFile(packed);
  const std::string target = dir.str() + "target";
  writeFile(target, "old target");

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 64 KiB is far below both the 4 MiB plain text and its packed form, so each write fails
  // part-way.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string caught[2];
  try { TCompress().CompressFile(in, target); } catch (const Exception& e) { caught[0] = e.Message; }
  try { TCompress().DecompressFile(packed, target); } catch (const Exception& e) { caught[1] = e.Message; }
  // The limit and the handler are restored before any assertion, so gtest output and later tests
  // are not limited.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  // rfind at position 0 tests "starts with". If no exception was raised, the message is empty and
  // this check fails.
  for (const std::string& m : caught) EXPECT_EQ(m.rfind("Cannot write file \"" + target + "\"", 0), 0u) << m;
  EXPECT_EQ(readFile(target), "old target");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"c__in", "in", "target"}));
}

}  // namespace
