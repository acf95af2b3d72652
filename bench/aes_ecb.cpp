// The ECB stream routines over 64 MiB in memory beside a plain loop of the
// block routine over the same bytes, and beside memcpy. Limits: the stream
// routines at most 1.3 times the block loop's time (median over interleaved
// pairs), and at least
// 150 MB/s on one core (written as 150 MB/s over the speed, limit 1). The
// ratio to memcpy is reported, with a loose bound (200) as a sanity check.
//   bench_aes_ecb [MiB=64] [pairs=11]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "uElAES.h"

namespace {

// The block routine over every 16 bytes of in, into out.
template <class Block>
void BlockLoop(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const TAESExpandedKey128& key,
               Block block) {
  TAESBuffer a, b;
  for (std::size_t i = 0; i < n; i += 16) {
    std::memcpy(a.data(), in + i, 16);
    block(a, key, b);
    std::memcpy(out + i, b.data(), 16);
  }
}

// Source and destination in memory, the destination already sized so that
// the measure is the cipher's, not the growth of a buffer.
void StreamRun(TMemoryStream& src, TMemoryStream& dst, bool encrypt, const TAESExpandedKey128& key) {
  src.SetPosition(0);
  dst.SetPosition(0);
  const auto count = static_cast<std::int32_t>(src.Size());
  if (encrypt) AesEncryptStreamEcb(src, count, key, dst);
  else AesDecryptStreamEcb(src, count, key, dst);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : bench::kPairs;
  const std::size_t n = mib << 20;
  if (n == 0 || pairs <= 0) return 2;

  TAESKey128 key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
  TAESExpandedKey128 enc, dec;
  AesExpandEncryptKey(key, enc);
  AesExpandDecryptKey(key, dec);

  TMemoryStream plain, cipher, back;
  plain.SetSize(static_cast<std::int64_t>(n));
  for (std::size_t i = 0; i < n; ++i) plain.Memory()[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
  cipher.SetSize(static_cast<std::int64_t>(n));
  back.SetSize(static_cast<std::int64_t>(n));
  std::vector<std::uint8_t> loopOut(n), copied(n);

  auto run = [](const std::function<void()>& f) { return bench::timed(f); };
  const bench::PairedRatio encT = bench::pairedRatio(
      pairs, [&] { return run([&] { BlockLoop(plain.Memory(), loopOut.data(), n, enc, AesEncryptBlock); }); },
      [&] { return run([&] { StreamRun(plain, cipher, true, enc); }); });
  if (std::memcmp(loopOut.data(), cipher.Memory(), n) != 0) {
    std::fprintf(stderr, "the stream and the block loop disagree\n");
    return 2;
  }
  const bench::PairedRatio decT = bench::pairedRatio(
      pairs, [&] { return run([&] { BlockLoop(cipher.Memory(), loopOut.data(), n, dec, AesDecryptBlock); }); },
      [&] { return run([&] { StreamRun(cipher, back, false, dec); }); });
  if (std::memcmp(back.Memory(), plain.Memory(), n) != 0 || std::memcmp(loopOut.data(), plain.Memory(), n) != 0) {
    std::fprintf(stderr, "decryption does not give the plain bytes back\n");
    return 2;
  }
  const bench::PairedRatio copy = bench::pairedRatio(
      pairs, [&] { return run([&] { std::memcpy(copied.data(), plain.Memory(), n); }); },
      [&] { return run([&] { StreamRun(plain, cipher, true, enc); }); });

  const double mb = static_cast<double>(n) / 1e6;
  const double copyT = copy.referenceSeconds();
  std::printf("%zu MiB, medians of %d, %d and %d interleaved pairs\n", mib, encT.pairs(), decT.pairs(), copy.pairs());
  std::printf("memcpy              %8.1f ms %9.1f MB/s\n", copyT * 1000, mb / copyT);
  bench::Results results;
  struct Row {
    const char* name;
    const bench::PairedRatio& p;
  } rows[] = {{"encrypt", encT}, {"decrypt", decT}};
  for (const Row& row : rows) {
    const double loop = row.p.referenceSeconds(), stream = row.p.contenderSeconds();
    std::printf("%s block loop  %8.1f ms %9.1f MB/s\n", row.name, loop * 1000, mb / loop);
    std::printf("%s stream      %8.1f ms %9.1f MB/s\n", row.name, stream * 1000, mb / stream);
    const std::string w = std::string(row.name).substr(0, 3);
    results.Add("aes_ecb", w + "_vs_block_loop", row.p.wall, 1.3, row.p.cpu);
    results.Add("aes_ecb", w + "_speed_floor", 150.0 / (mb / stream), 1.0);
    if (w == "enc") results.Add("aes_ecb", "enc_vs_memcpy", copy.wall, 200, copy.cpu);
  }
  return results.ExitCode();
}
