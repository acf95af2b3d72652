#include "uCompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "SysUtils.h"
#include "TextFile.h"

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr int kLevel = 6, kWindowBits = 15, kMemLevel = 8;
// The most plain bytes that one byte of deflate data can stand for.
constexpr int64_t kMaxRatio = 1032;
constexpr size_t kMaxFeed = size_t{1} << 30;  // avail_in is 32 bits wide

// A fixed buffer, not cleared: zlib and the reads fill what is used.
class Buffer {
public:
  uint8_t* data() { return FData.get(); }
  size_t size() const { return kBufferSize; }

private:
  std::unique_ptr<uint8_t[]> FData = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
};

[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }

// ---- the count prefix ----

void PutCount(uint8_t out[4], int64_t plainSize) {
  const uint32_t c = plainSize <= std::numeric_limits<int32_t>::max() ? static_cast<uint32_t>(plainSize) : 0;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(c >> (8 * i));
}

// The stored count; 0 or below means the whole stream.
int64_t GetCount(const uint8_t in[4]) {
  const uint32_t c = uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
  return static_cast<int32_t>(c);
}

// ---- where zlib's input comes from ----

class Source {
public:
  virtual ~Source() = default;
  // Points zs at the next input bytes; false when there are none left.
  virtual bool Refill(z_stream& zs) = 0;
};

// Bytes in memory, handed to zlib in place.
class MemorySource : public Source {
public:
  MemorySource(const uint8_t* data, int64_t size) : FData(data), FLeft(size > 0 ? static_cast<size_t>(size) : 0) {}
  bool Refill(z_stream& zs) override {
    if (FLeft == 0) return false;
    const size_t n = std::min(FLeft, kMaxFeed);
    zs.next_in = const_cast<Bytef*>(FData);
    zs.avail_in = static_cast<uInt>(n);
    FData += n;
    FLeft -= n;
    return true;
  }
  size_t Left() const { return FLeft; }

private:
  const uint8_t* FData;
  size_t FLeft;
};

// A stream read through a fixed buffer: exactly count bytes (a short read
// raises), or up to its end when count is negative.
class StreamSource : public Source {
public:
  StreamSource(TStream& stream, int64_t count) : FStream(stream), FLeft(count) {}
  bool Refill(z_stream& zs) override {
    int64_t n = static_cast<int64_t>(FBuffer.size());
    if (FLeft >= 0) {
      n = std::min(n, FLeft);
      if (n == 0) return false;
      FStream.ReadBuffer(FBuffer.data(), n);
      FLeft -= n;
    } else if ((n = FStream.Read(FBuffer.data(), n)) <= 0) {
      return false;
    }
    zs.next_in = FBuffer.data();
    zs.avail_in = static_cast<uInt>(n);
    return true;
  }

private:
  TStream& FStream;
  int64_t FLeft;
  Buffer FBuffer;
};

// ---- the deflate and inflate loops ----

template <class Sink>
void Deflate(Source& in, const Sink& out) {
  z_stream zs{};
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EZCompressionError("Compression error: out of memory");
  struct End { z_stream& zs; ~End() { deflateEnd(&zs); } } end{zs};
  Buffer buf;
  int flush = Z_NO_FLUSH, rc;
  do {
    if (zs.avail_in == 0 && flush == Z_NO_FLUSH && !in.Refill(zs)) flush = Z_FINISH;
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&zs, flush);
    if (rc == Z_STREAM_ERROR) throw EZCompressionError("Compression error");
    if (const size_t n = buf.size() - zs.avail_out) out(buf.data(), n);
  } while (rc != Z_STREAM_END);
}

// Unpacks one zlib stream and hands out its plain bytes: want of them when want
// is above 0 (fewer raise the read error, a surplus is checked and dropped),
// all of them otherwise. Returns the input bytes read but left unused.
template <class Sink>
size_t Inflate(Source& in, int64_t want, const Sink& out) {
  z_stream zs{};
  // A window of 15 bits takes the zlib header only: gzip and raw deflate fail its check.
  if (inflateInit2(&zs, kWindowBits) != Z_OK) throw std::bad_alloc();
  struct End { z_stream& zs; ~End() { inflateEnd(&zs); } } end{zs};
  Buffer buf;
  int64_t total = 0;
  for (;;) {
    if (zs.avail_in == 0 && !in.Refill(zs)) ReadError();  // the stream is cut short
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR)
        throw EZDecompressionError(std::string("Decompression error: ") +
                                   (zs.msg ? zs.msg : rc == Z_NEED_DICT ? "preset dictionary" : "stream error"));
      const int64_t got = static_cast<int64_t>(buf.size() - zs.avail_out);
      const int64_t give = want > 0 ? std::min(got, std::max<int64_t>(want - total, 0)) : got;
      if (give > 0) out(buf.data(), static_cast<size_t>(give));
      total += got;
      if (rc == Z_STREAM_END) {
        if (want > 0 && total < want) ReadError();
        return zs.avail_in;
      }
    } while (zs.avail_out == 0);
  }
}

template <class Result, class Input>
std::unique_ptr<Result> CompressMemory(const Input& inFile) {
  // Reads the bytes in place; Size() does not change the stream.
  const int64_t size = const_cast<Input&>(inFile).Size();
  auto result = std::make_unique<Result>();
  uint8_t prefix[4];
  PutCount(prefix, size);
  result->WriteBuffer(prefix, 4);
  MemorySource src(inFile.Memory(), size);
  Deflate(src, [&](const uint8_t* p, size_t n) { result->WriteBuffer(p, static_cast<int64_t>(n)); });
  return result;
}

}  // namespace

void TCompress::CompressFile(const std::string& inFile, const std::string& OutFile) {
  if (!FileExists(inFile)) return;
  TFileStream src(inFile, fmOpenRead | fmShareDenyWrite);
  const int64_t size = src.Size();
  TAtomicFileWriter dst(OutFile);
  uint8_t prefix[4];
  PutCount(prefix, size);
  dst.Write(prefix, 4);
  StreamSource in(src, size);
  Deflate(in, [&](const uint8_t* p, size_t n) { dst.Write(p, n); });
  dst.Commit();
}

void TCompress::DecompressFile(const std::string& inFile, const std::string& OutFile) {
  TFileStream src(inFile, fmOpenRead | fmShareDenyWrite);
  uint8_t prefix[4];
  src.ReadBuffer(prefix, 4);
  TAtomicFileWriter dst(OutFile);
  StreamSource in(src, -1);
  Inflate(in, GetCount(prefix), [&](const uint8_t* p, size_t n) { dst.Write(p, n); });
  dst.Commit();
}

std::unique_ptr<TMemoryStream> TCompress::CompressStream(const TMemoryStream& inFile) {
  return CompressMemory<TMemoryStream>(inFile);
}

std::unique_ptr<TStringStream> TCompress::CompressStream(const TStringStream& inFile) {
  return CompressMemory<TStringStream>(inFile);
}

std::unique_ptr<TStringStream> TCompress::DecompressStream(TStringStream& inFile, bool /*utfdecode*/) {
  const int64_t start = inFile.Position();
  uint8_t prefix[4];
  inFile.ReadBuffer(prefix, 4);
  const int64_t want = GetCount(prefix);
  const int64_t avail = inFile.Size() - start - 4;
  auto result = std::make_unique<TStringStream>();
  // Room for the count, but never more than the compressed bytes can unpack to.
  if (want > 0) result->SetCapacity(avail >= want / kMaxRatio ? want : avail * kMaxRatio);
  MemorySource in(inFile.Memory() + start + 4, avail);
  const size_t unused =
      Inflate(in, want, [&](const uint8_t* p, size_t n) { result->WriteBuffer(p, static_cast<int64_t>(n)); });
  inFile.SetPosition(inFile.Size() - static_cast<int64_t>(in.Left() + unused));
  return result;
}
