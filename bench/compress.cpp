// The compressed container beside plain zlib in the same run:
// - CompressStream and DecompressStream of 64 MiB beside compress2 and
//   uncompress (limits 1.1 and 1.3 times their time);
// - CompressFile and DecompressFile of a 256 MiB file beside a plain loop that
//   reads, deflates or inflates through fixed buffers and writes (limit 1.2),
//   and the peak memory growth of the file routines (limit 8 MiB).
// Both file forms end with fsync: the routines write a temporary file and sync
// it before renaming it over the target, so the plain loop makes its output
// just as durable. Data: rows of a data packet, about 6 to 1. Files go to a
// temporary folder under $TMPDIR (default /tmp). Medians over interleaved
// pairs; the stream forms by CPU time, the file forms by wall time (their
// syncs wait). Peak memory: the largest of the runs.
//   bench_compress [stream MiB=64] [file MiB=256] [file pairs=9] [stream pairs=11]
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

// A measured run that failed ends the program.
bench::Sample Checked(const bench::Sample& s) {
  Check(s.ok, "a measured run failed");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t streamMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t fileMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const int pairs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 9);
  const int streamPairs = std::max(1, argc > 4 ? std::atoi(argv[4]) : bench::kPairs);
  bench::Results results;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/keldrun-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 2;
  const std::string dir = tmpl + "/", plain = dir + "plain", packed = dir + "c__plain", back = dir + "back";
  try {
    // ---- files, first, while the process is small ----
    AtomicWriteFile(plain, Rows(fileMiB << 20));
    long peakKb[2] = {0, 0};
    auto ours = [&](int k, const bench::Sample& x) {
      peakKb[k] = std::max(peakKb[k], Checked(x).peakKb);
      return x;
    };
    const bench::PairedRatio fileC = bench::pairedRatio(
        pairs, [&] { return Checked(bench::inChild([&] { return PlainCompressFile(plain, back); }, "plain compress")); },
        [&] {
          return ours(0, bench::inChild([&] { TCompress().CompressFile(plain, packed); return FileSize(packed); },
                                        "CompressFile"));
        });
    const bench::PairedRatio fileD = bench::pairedRatio(
        pairs,
        [&] { return Checked(bench::inChild([&] { return PlainDecompressFile(packed, back); }, "plain decompress")); },
        [&] {
          return ours(1, bench::inChild([&] { TCompress().DecompressFile(packed, back); return FileSize(back); },
                                        "DecompressFile"));
        });
    Check(fileC.ok && fileD.ok, "a measured run failed");
    Check(ReadFileBytes(back).size() == fileMiB << 20, "the file round trip lost data");
    const unsigned long long packedSize = FileSize(packed);
    std::filesystem::remove_all(dir);

    // ---- streams ----
    const std::string data = Rows(streamMiB << 20);
    TStringStream in(data);
    std::unique_ptr<TStringStream> container = TCompress().CompressStream(in);
    uLongf n = compressBound(data.size());
    std::unique_ptr<Bytef[]> z(new Bytef[n]);
    Check(compress2(z.get(), &n, in.Memory(), data.size(), 6) == Z_OK, "compress2");
    Check(n + 4 == static_cast<uLongf>(container->Size()), "compress2 and CompressStream differ");
    const bench::PairedRatio streamC = bench::pairedRatio(
        streamPairs,
        [&] {
          return bench::timed([&] {
            uLongf m = compressBound(data.size());
            std::unique_ptr<Bytef[]> out(new Bytef[m]);
            Check(compress2(out.get(), &m, in.Memory(), data.size(), 6) == Z_OK, "compress2");
          });
        },
        [&] { return bench::timed([&] { container = TCompress().CompressStream(in); }); });
    const bench::PairedRatio streamD = bench::pairedRatio(
        streamPairs,
        [&] {
          return bench::timed([&] {
            uLongf m = data.size();
            std::unique_ptr<Bytef[]> u(new Bytef[m]);
            Check(uncompress(u.get(), &m, z.get(), n) == Z_OK && m == data.size(), "uncompress");
          });
        },
        [&] {
          return bench::timed([&] {
            container->SetPosition(0);
            auto out = TCompress().DecompressStream(*container, true);
            Check(out->Size() == static_cast<int64_t>(data.size()), "DecompressStream lost data");
          });
        });

    printf("stream %zu MiB (packed %lld bytes, median of %d pairs), file %zu MiB (packed %llu bytes, median of %d "
           "pairs)\n",
           streamMiB, static_cast<long long>(container->Size()), streamC.pairs(), fileMiB, packedSize, fileC.pairs());
    printf("CompressStream   %8.1f ms   compress2        %8.1f ms (cpu)\n",
           bench::PairedRatio::medianOf(streamC.contender, &bench::Sample::cpuSeconds) * 1000,
           bench::PairedRatio::medianOf(streamC.reference, &bench::Sample::cpuSeconds) * 1000);
    printf("DecompressStream %8.1f ms   uncompress       %8.1f ms (cpu)\n",
           bench::PairedRatio::medianOf(streamD.contender, &bench::Sample::cpuSeconds) * 1000,
           bench::PairedRatio::medianOf(streamD.reference, &bench::Sample::cpuSeconds) * 1000);
    printf("CompressFile     %8.1f ms   plain loop       %8.1f ms   peak +%ld KiB\n", fileC.contenderSeconds() * 1000,
           fileC.referenceSeconds() * 1000, peakKb[0]);
    printf("DecompressFile   %8.1f ms   plain loop       %8.1f ms   peak +%ld KiB\n", fileD.contenderSeconds() * 1000,
           fileD.referenceSeconds() * 1000, peakKb[1]);
    // The stream forms wait for nothing: their figure is the CPU time ratio.
    results.Add("compress", "compress_stream", streamC.cpu, 1.1, streamC.cpu);
    results.Add("compress", "decompress_stream", streamD.cpu, 1.3, streamD.cpu);
    results.Add("compress", "compress_file", fileC.wall, 1.2, fileC.cpu);
    results.Add("compress", "decompress_file", fileD.wall, 1.2, fileD.cpu);
    results.Add("compress", "compress_file_mib", peakKb[0] / 1024.0, 8);
    results.Add("compress", "decompress_file_mib", peakKb[1] / 1024.0, 8);
  } catch (const std::exception& e) {
    std::filesystem::remove_all(dir);
    fprintf(stderr, "bench_compress: %s\n", e.what());
    return 2;
  }
  return results.ExitCode();
}
