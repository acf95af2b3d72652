// The compressed container beside plain zlib in the same run:
// - CompressStream and DecompressStream of 64 MiB beside compress2 and
//   uncompress (limits 1.1 and 1.3 times their time);
// - CompressFile and DecompressFile of a 256 MiB file beside a plain loop that
//   reads, deflates or inflates through fixed buffers and writes (limit 1.2),
//   and the peak memory growth of the file routines (limit 8 MiB).
// Both file forms end with fsync: the routines write a temporary file and sync
// it before renaming it over the target, so the plain loop makes its output
// just as durable. Data: rows of a data packet, about 6 to 1. Files go to a
// temporary folder under $TMPDIR (default /tmp). Best of several rounds; the
// stream forms by CPU time, the file forms by wall time (their syncs wait).
//   bench_compress [stream MiB=64] [file MiB=256] [file rounds=3] [stream rounds=5]
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "TextFile.h"
#include "uCompress.h"

namespace {

constexpr size_t kChunk = 256 * 1024;

// CPU time of this thread: the stream figures do no input or output, and this
// keeps them steady on a busy machine.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Comma-separated rows with an id, a code, an amount and a date.
std::string Rows(size_t bytes) {
  std::string s;
  s.reserve(bytes + 96);
  uint64_t r = 88172645463325252ull;
  char line[96];
  for (unsigned long id = 1; s.size() < bytes; ++id) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    const unsigned v = static_cast<unsigned>(r);
    snprintf(line, sizeof line, "%lu,CUST%05u,%u.%02u,%02u/%02u/2024,\"order %u\"\r\n", id, v % 20000,
             (v >> 4) % 5000, v % 100, 1 + (v >> 9) % 28, 1 + (v >> 14) % 12, (v >> 18) % 1000);
    s += line;
  }
  s.resize(bytes);
  return s;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void WriteAll(int fd, const void* p, size_t n) {
  Check(write(fd, p, n) == static_cast<ssize_t>(n), "write");
}

unsigned long long SyncAndClose(int src, int dst, unsigned long long result) {
  Check(fsync(dst) == 0, "fsync");
  close(dst);
  close(src);
  return result;
}

// The plain loops: read a fixed buffer, run zlib, write what it gives, sync.
unsigned long long PlainCompressFile(const std::string& in, const std::string& out) {
  const int src = open(in.c_str(), O_RDONLY), dst = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(src >= 0 && dst >= 0, "open");
  const off_t size = lseek(src, 0, SEEK_END);
  lseek(src, 0, SEEK_SET);
  const unsigned char count[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                  static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  WriteAll(dst, count, 4);
  z_stream zs{};
  deflateInit(&zs, 6);
  std::vector<unsigned char> ib(kChunk), ob(kChunk);
  int rc, flush = Z_NO_FLUSH;
  do {
    if (zs.avail_in == 0 && flush == Z_NO_FLUSH) {
      const ssize_t n = read(src, ib.data(), ib.size());
      zs.next_in = ib.data();
      zs.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
      if (n <= 0) flush = Z_FINISH;
    }
    zs.next_out = ob.data();
    zs.avail_out = kChunk;
    rc = deflate(&zs, flush);
    WriteAll(dst, ob.data(), kChunk - zs.avail_out);
  } while (rc != Z_STREAM_END);
  const uLong total = zs.total_out;
  deflateEnd(&zs);
  return SyncAndClose(src, dst, total);
}

unsigned long long PlainDecompressFile(const std::string& in, const std::string& out) {
  const int src = open(in.c_str(), O_RDONLY), dst = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(src >= 0 && dst >= 0, "open");
  std::vector<unsigned char> ib(kChunk), ob(kChunk);
  Check(read(src, ib.data(), 4) == 4, "read");
  z_stream zs{};
  inflateInit(&zs);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const ssize_t n = read(src, ib.data(), ib.size());
    Check(n > 0, "truncated");
    zs.next_in = ib.data();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = ob.data();
      zs.avail_out = kChunk;
      rc = inflate(&zs, Z_NO_FLUSH);
      Check(rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR, "inflate");
      WriteAll(dst, ob.data(), kChunk - zs.avail_out);
    } while (zs.avail_out == 0 && rc != Z_STREAM_END);
  }
  const uLong total = zs.total_out;
  inflateEnd(&zs);
  return SyncAndClose(src, dst, total);
}

unsigned long long FileSize(const std::string& p) { return std::filesystem::file_size(p); }

struct Best {
  double seconds = 1e9;
  long peakKb = 0;
  void add(const bench::Sample& s) {
    Check(s.ok, "a measured run failed");
    seconds = std::min(seconds, s.seconds);
    peakKb = std::max(peakKb, s.peakKb);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t streamMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t fileMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const int streamRounds = argc > 4 ? std::atoi(argv[4]) : 5;
  bench::Results results;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/keldrun-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 2;
  const std::string dir = tmpl + "/", plain = dir + "plain", packed = dir + "c__plain", back = dir + "back";
  try {
    // ---- files, first, while the process is small ----
    AtomicWriteFile(plain, Rows(fileMiB << 20));
    Best ours[2], ref[2];
    for (int r = 0; r < rounds; ++r) {
      ours[0].add(bench::inChild([&] { TCompress().CompressFile(plain, packed); return FileSize(packed); }, "CompressFile"));
      ref[0].add(bench::inChild([&] { return PlainCompressFile(plain, back); }, "plain compress"));
      ours[1].add(bench::inChild([&] { TCompress().DecompressFile(packed, back); return FileSize(back); }, "DecompressFile"));
      ref[1].add(bench::inChild([&] { return PlainDecompressFile(packed, back); }, "plain decompress"));
    }
    Check(ReadFileBytes(back).size() == fileMiB << 20, "the file round trip lost data");
    const unsigned long long packedSize = FileSize(packed);
    std::filesystem::remove_all(dir);

    // ---- streams ----
    const std::string data = Rows(streamMiB << 20);
    TStringStream in(data);
    double oursC = 1e9, refC = 1e9, oursD = 1e9, refD = 1e9;
    std::unique_ptr<TStringStream> container;
    for (int r = 0; r < streamRounds; ++r) {
      double t0 = CpuSeconds();
      container = TCompress().CompressStream(in);
      oursC = std::min(oursC, CpuSeconds() - t0);

      t0 = CpuSeconds();
      uLongf n = compressBound(data.size());
      std::unique_ptr<Bytef[]> z(new Bytef[n]);
      Check(compress2(z.get(), &n, in.Memory(), data.size(), 6) == Z_OK, "compress2");
      refC = std::min(refC, CpuSeconds() - t0);
      Check(n + 4 == static_cast<uLongf>(container->Size()), "compress2 and CompressStream differ");

      container->SetPosition(0);
      t0 = CpuSeconds();
      auto out = TCompress().DecompressStream(*container, true);
      oursD = std::min(oursD, CpuSeconds() - t0);
      Check(out->Size() == static_cast<int64_t>(data.size()), "DecompressStream lost data");

      t0 = CpuSeconds();
      uLongf m = data.size();
      std::unique_ptr<Bytef[]> u(new Bytef[m]);
      Check(uncompress(u.get(), &m, z.get(), n) == Z_OK && m == data.size(), "uncompress");
      refD = std::min(refD, CpuSeconds() - t0);
    }

    printf("stream %zu MiB (packed %lld bytes, best of %d), file %zu MiB (packed %llu bytes, best of %d)\n",
           streamMiB, static_cast<long long>(container->Size()), streamRounds, fileMiB, packedSize, rounds);
    printf("CompressStream   %8.1f ms   compress2        %8.1f ms\n", oursC * 1000, refC * 1000);
    printf("DecompressStream %8.1f ms   uncompress       %8.1f ms\n", oursD * 1000, refD * 1000);
    printf("CompressFile     %8.1f ms   plain loop       %8.1f ms   peak +%ld KiB (plain +%ld KiB)\n",
           ours[0].seconds * 1000, ref[0].seconds * 1000, ours[0].peakKb, ref[0].peakKb);
    printf("DecompressFile   %8.1f ms   plain loop       %8.1f ms   peak +%ld KiB (plain +%ld KiB)\n",
           ours[1].seconds * 1000, ref[1].seconds * 1000, ours[1].peakKb, ref[1].peakKb);
    results.Add("compress", "compress_stream", oursC / refC, 1.1);
    results.Add("compress", "decompress_stream", oursD / refD, 1.3);
    results.Add("compress", "compress_file", ours[0].seconds / ref[0].seconds, 1.2);
    results.Add("compress", "decompress_file", ours[1].seconds / ref[1].seconds, 1.2);
    results.Add("compress", "compress_file_mib", ours[0].peakKb / 1024.0, 8);
    results.Add("compress", "decompress_file_mib", ours[1].peakKb / 1024.0, 8);
  } catch (const std::exception& e) {
    std::filesystem::remove_all(dir);
    fprintf(stderr, "bench_compress: %s\n", e.what());
    return 2;
  }
  return results.ExitCode();
}
