// AES-128 with 32-bit round tables. The S-box comes from the inverse in
// GF(2^8) and the affine map; the round tables from it, all at compile time.
#include "uElAES.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Multiplies by x (that is, 2) in GF(2^8). It shifts left, and when the high bit falls off it
// reduces by the AES polynomial, whose low byte is 0x1B. Example: XTime(0x40) = 0x80 with no
// reduction; XTime(0x80) = 0x00 ^ 0x1B = 0x1B.
constexpr u8 XTime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Field product by shift and add: for each set bit of b, lowest first, the matching doubling of a
// is xored into p. Example: GMul(a, 3) = a ^ XTime(a). Being constexpr, it lets the S-box and
// round tables below be built at compile time.
constexpr u8 GMul(u8 a, u8 b) {
  u8 p = 0;
  while (b) {
    if (b & 1) p ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

constexpr u8 Rotl8(u8 x, int n) { return static_cast<u8>((x << n) | (x >> (8 - n))); }

constexpr std::array<u8, 256> MakeSBox() {
  std::array<u8, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // x^254 is the inverse of x (and 0 for 0).
    u8 inv = 1, base = static_cast<u8>(x);
    // Square and multiply over the bits of 254 (binary 11111110). For x = 0, the first set bit
    // makes inv = GMul(1, 0) = 0, so the inverse stays 0 and kSBox[0] comes out as 0x63.
    for (int e = 254; e; e >>= 1) {
      if (e & 1) inv = GMul(inv, base);
      base = GMul(base, base);
    }
    // The affine map of the S-box: inv xored with its four left rotations, plus the constant 0x63.
    s[x] = static_cast<u8>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<u8, 256> kSBox = MakeSBox();

// Relies on the S-box being a permutation: each value appears once, so each slot of inv is written
// exactly once.
constexpr std::array<u8, 256> MakeInvSBox() {
  std::array<u8, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[kSBox[x]] = static_cast<u8>(x);
  return inv;
}

constexpr std::array<u8, 256> kInvSBox = MakeInvSBox();

// Big-endian packing, with a in the top bits. Load, B and Store keep the same order, so byte 0 of
// a word is the first byte in memory.
constexpr u32 Word(u8 a, u8 b, u8 c, u8 d) {
  return (u32{a} << 24) | (u32{b} << 16) | (u32{c} << 8) | u32{d};
}

// n must be 1 to 31, because a shift by 32 is undefined; every call here passes 8, 16 or 24.
constexpr u32 Ror(u32 w, int n) { return (w >> n) | (w << (32 - n)); }

// Four tables per direction: table k is table 0 rotated right by 8k bits.
using RoundTables = std::array<std::array<u32, 256>, 4>;

// A forward entry is the MixColumns column of s = S(x): (2s, s, s, 3s). An inverse entry is the
// InvMixColumns column of s = InvS(x): (14s, 9s, 13s, 11s). The rotated copies give the same
// column for the other byte positions, so table 1 holds (3s, 2s, s, s), and one round of a column
// costs four lookups and four xors.
constexpr RoundTables MakeTables(bool inverse) {
  RoundTables t{};
  for (int x = 0; x < 256; ++x) {
    u32 w;
    if (inverse) {
      const u8 s = kInvSBox[x];
      w = Word(GMul(s, 14), GMul(s, 9), GMul(s, 13), GMul(s, 11));
    } else {
      const u8 s = kSBox[x];
      w = Word(GMul(s, 2), s, s, GMul(s, 3));
    }
    for (int k = 0; k < 4; ++k) t[k][x] = k ? Ror(w, 8 * k) : w;
  }
  return t;
}

constexpr RoundTables kTe = MakeTables(false);
constexpr RoundTables kTd = MakeTables(true);

inline u32 Load(const u8* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(u8* p, u32 w) {
  p[0] = static_cast<u8>(w >> 24);
  p[1] = static_cast<u8>(w >> 16);
  p[2] = static_cast<u8>(w >> 8);
  p[3] = static_cast<u8>(w);
}

// Byte k of w counted from the top, with k from 0 to 3; B(w, 0) is the first byte in memory.
inline u8 B(u32 w, int k) { return static_cast<u8>(w >> (24 - 8 * k)); }

inline u32 SubWord(u32 w) { return Word(kSBox[B(w, 0)], kSBox[B(w, 1)], kSBox[B(w, 2)], kSBox[B(w, 3)]); }

// rk must be a 44-word encryption schedule. The first xor is round 0, nine full rounds use round
// keys 1 to 9, and the last round has no MixColumns, so it applies the bare S-box and round key 10
// at word 40. in and out may be the same 16 bytes, since all input is loaded before any byte is
// stored.
void EncryptRaw(const u8* in, u8* out, const u32* rk) {
  u32 s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
  const auto& T0 = kTe[0];
  const auto& T1 = kTe[1];
  const auto& T2 = kTe[2];
  const auto& T3 = kTe[3];
  for (int r = 1; r < 10; ++r) {
    const u32* k = rk + 4 * r;
    // ShiftRows lies in the choice of words: output column j takes byte k from state word j + k
    // (mod 4), so row k moves k places left.
    const u32 t0 = T0[B(s0, 0)] ^ T1[B(s1, 1)] ^ T2[B(s2, 2)] ^ T3[B(s3, 3)] ^ k[0];
    const u32 t1 = T0[B(s1, 0)] ^ T1[B(s2, 1)] ^ T2[B(s3, 2)] ^ T3[B(s0, 3)] ^ k[1];
    const u32 t2 = T0[B(s2, 0)] ^ T1[B(s3, 1)] ^ T2[B(s0, 2)] ^ T3[B(s1, 3)] ^ k[2];
    const u32 t3 = T0[B(s3, 0)] ^ T1[B(s0, 1)] ^ T2[B(s1, 2)] ^ T3[B(s2, 3)] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const u32* k = rk + 40;
  Store(out, Word(kSBox[B(s0, 0)], kSBox[B(s1, 1)], kSBox[B(s2, 2)], kSBox[B(s3, 3)]) ^ k[0]);
  Store(out + 4, Word(kSBox[B(s1, 0)], kSBox[B(s2, 1)], kSBox[B(s3, 2)], kSBox[B(s0, 3)]) ^ k[1]);
  Store(out + 8, Word(kSBox[B(s2, 0)], kSBox[B(s3, 1)], kSBox[B(s0, 2)], kSBox[B(s1, 3)]) ^ k[2]);
  Store(out + 12, Word(kSBox[B(s3, 0)], kSBox[B(s0, 1)], kSBox[B(s1, 2)], kSBox[B(s2, 3)]) ^ k[3]);
}

// The equivalent inverse cipher: round keys from the last to the first.
void DecryptRaw(const u8* in, u8* out, const u32* dk) {
  // dk must come from AesExpandDecryptKey. Its inner round keys carry InvMixColumns, so the kTd
  // lookups can do InvMixColumns after AddRoundKey. The round keys are used from key 10 down to
  // key 0.
  u32 s0 = Load(in) ^ dk[40], s1 = Load(in + 4) ^ dk[41], s2 = Load(in + 8) ^ dk[42], s3 = Load(in + 12) ^ dk[43];
  const auto& T0 = kTd[0];
  const auto& T1 = kTd[1];
  const auto& T2 = kTd[2];
  const auto& T3 = kTd[3];
  for (int r = 9; r >= 1; --r) {
    const u32* k = dk + 4 * r;
    // InvShiftRows: byte k of output column j comes from state word j - k (mod 4).
    const u32 t0 = T0[B(s0, 0)] ^ T1[B(s3, 1)] ^ T2[B(s2, 2)] ^ T3[B(s1, 3)] ^ k[0];
    const u32 t1 = T0[B(s1, 0)] ^ T1[B(s0, 1)] ^ T2[B(s3, 2)] ^ T3[B(s2, 3)] ^ k[1];
    const u32 t2 = T0[B(s2, 0)] ^ T1[B(s1, 1)] ^ T2[B(s0, 2)] ^ T3[B(s3, 3)] ^ k[2];
    const u32 t3 = T0[B(s3, 0)] ^ T1[B(s2, 1)] ^ T2[B(s1, 2)] ^ T3[B(s0, 3)] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const u32* k = dk;
  Store(out, Word(kInvSBox[B(s0, 0)], kInvSBox[B(s3, 1)], kInvSBox[B(s2, 2)], kInvSBox[B(s1, 3)]) ^ k[0]);
  Store(out + 4, Word(kInvSBox[B(s1, 0)], kInvSBox[B(s0, 1)], kInvSBox[B(s3, 2)], kInvSBox[B(s2, 3)]) ^ k[1]);
  Store(out + 8, Word(kInvSBox[B(s2, 0)], kInvSBox[B(s1, 1)], kInvSBox[B(s0, 2)], kInvSBox[B(s3, 3)]) ^ k[2]);
  Store(out + 12, Word(kInvSBox[B(s3, 0)], kInvSBox[B(s2, 1)], kInvSBox[B(s1, 2)], kInvSBox[B(s0, 3)]) ^ k[3]);
}

// Bytes per read and write of the stream routines (a multiple of 16).
constexpr std::int64_t kChunk = 1 << 16;

// Count 0 rewinds Source to position 0 and takes all of it. A positive Count is cut to the bytes
// left from the current position. Example: size 100, position 40, Count 80 gives 60; at the end of
// the source it gives 0.
std::int64_t ByteCount(TStream& Source, std::int32_t Count) {
  if (Count < 0) throw EAESError("Invalid byte count for the cipher");
  if (Count == 0) {
    Source.SetPosition(0);
    return Source.Size();
  }
  return std::min<std::int64_t>(Count, std::max<std::int64_t>(0, Source.Size() - Source.Position()));
}

// Reads until n bytes arrived or the source has no more.
std::int64_t ReadUpTo(TStream& Source, u8* buf, std::int64_t n) {
  // Read may return fewer bytes than asked, so this loops. A result of 0 or below ends the loop
  // early, and the short total is returned.
  std::int64_t got = 0;
  while (got < n) {
    const std::int64_t r = Source.Read(buf + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// A chunk buffer that is wiped when it goes: it holds plain bytes.
struct ChunkBuffer {
  std::vector<u8> bytes;
  explicit ChunkBuffer(std::int64_t count)
      : bytes(static_cast<std::size_t>(std::clamp<std::int64_t>((count + 15) / 16 * 16, 16, kChunk))) {}
  ~ChunkBuffer() { AesWipe(bytes.data(), bytes.size()); }
};

// Runs block over count bytes of Source, chunk by chunk; the last partial
// block (encryption only) is filled with zero bytes.
template <class Block>
void RunEcb(TStream& Source, std::int64_t count, TStream& Dest, const Block& block) {
  // A count of 0 writes nothing, so an empty source gives empty output rather than one padding
  // block.
  if (count <= 0) return;
  ChunkBuffer buf(count);
  u8* p = buf.bytes.data();
  while (count > 0) {
    const std::int64_t n = std::min<std::int64_t>(count, kChunk);
    const std::int64_t got = ReadUpTo(Source, p, n);
    // Only whole blocks are processed. After a short read, these are written and the error below
    // is raised, so the partial block is dropped.
    std::int64_t out = got / 16 * 16;
    // Pads only when the full count arrived and it ends off a block boundary, which only the last
    // chunk can do. Example: n = 20 gives out = 16, zeros fill bytes 20 to 31, and out becomes 32.
    // Decryption counts are checked to be whole blocks, so they never pad.
    if (got == n && n % 16 != 0) {
      std::fill(p + n, p + out + 16, u8{0});
      out += 16;
    }
    for (std::int64_t i = 0; i < out; i += 16) block(p + i);
    Dest.WriteBuffer(p, out);
    // Raised after the write, so every whole block read so far is already in Dest.
    if (got < n) throw EReadError("Stream read error");
    count -= n;
  }
}

}  // namespace

// Uses explicit_bzero, which the compiler does not drop as it may drop a plain memset of a dying
// buffer. A null p or a zero n does nothing.
void AesWipe(void* p, std::size_t n) {
  if (p && n) explicit_bzero(p, n);
}

TAESExpandedKey128::~TAESExpandedKey128() { AesWipe(W.data(), sizeof W); }

void AesExpandEncryptKey(const TAESKey128& Key, TAESExpandedKey128& ExpandedKey) {
  auto& w = ExpandedKey.W;
  for (int i = 0; i < 4; ++i) w[i] = Load(Key.data() + 4 * i);
  u32 rcon = 0x01;
  // Builds words 4 to 43. Each fourth word is rotated one byte left (Ror by 24), passed through
  // the S-box and xored with rcon in its top byte. Every word is then xored with the word four
  // places back.
  for (int i = 4; i < 44; ++i) {
    u32 t = w[i - 1];
    if (i % 4 == 0) {
      t = SubWord(Ror(t, 24)) ^ (rcon << 24);
      // rcon doubles in GF(2^8) once per round key: 01, 02, 04, up to 80, then 1B and 36. That
      // gives ten values, for words 4, 8 and so on up to 40.
      rcon = XTime(static_cast<u8>(rcon));
    }
    w[i] = w[i - 4] ^ t;
  }
}

// Must run exactly once, on a fresh encryption schedule; a second run would transform the inner
// keys again. Round keys 0 and 10 (words 0-3 and 40-43) are left as they are.
void AesInvMixRoundKeys(TAESExpandedKey128& ExpandedKey) {
  // InvMixColumns(w) = the inverse round table of SubBytes(w).
  for (int i = 4; i < 40; ++i) {
    const u32 w = ExpandedKey.W[i];
    // kTd holds InvMixColumns of InvS(x). Looking up S(b) cancels the inverse S-box and leaves
    // InvMixColumns of byte b in its position. The xor of the four columns is InvMixColumns of the
    // whole word.
    ExpandedKey.W[i] = kTd[0][kSBox[B(w, 0)]] ^ kTd[1][kSBox[B(w, 1)]] ^ kTd[2][kSBox[B(w, 2)]] ^ kTd[3][kSBox[B(w, 3)]];
  }
}

void AesExpandDecryptKey(const TAESKey128& Key, TAESExpandedKey128& ExpandedKey) {
  AesExpandEncryptKey(Key, ExpandedKey);
  AesInvMixRoundKeys(ExpandedKey);
}

// Key must be an encryption schedule; AesDecryptBlock needs one made by AesExpandDecryptKey.
void AesEncryptBlock(const TAESBuffer& InBuf, const TAESExpandedKey128& Key, TAESBuffer& OutBuf) {
  EncryptRaw(InBuf.data(), OutBuf.data(), Key.W.data());
}

void AesDecryptBlock(const TAESBuffer& InBuf, const TAESExpandedKey128& Key, TAESBuffer& OutBuf) {
  DecryptRaw(InBuf.data(), OutBuf.data(), Key.W.data());
}

void AesEncryptStreamEcb(TStream& Source, std::int32_t Count, const TAESExpandedKey128& ExpandedKey, TStream& Dest) {
  const u32* rk = ExpandedKey.W.data();
  RunEcb(Source, ByteCount(Source, Count), Dest, [rk](u8* b) { EncryptRaw(b, b, rk); });
}

void AesEncryptStreamEcb(TStream& Source, std::int32_t Count, const TAESKey128& Key, TStream& Dest) {
  // The schedule is local, so its destructor wipes the key words when the call ends, including
  // when it raises.
  TAESExpandedKey128 k;
  AesExpandEncryptKey(Key, k);
  AesEncryptStreamEcb(Source, Count, k, Dest);
}

void AesDecryptStreamEcb(TStream& Source, std::int32_t Count, const TAESExpandedKey128& ExpandedKey, TStream& Dest) {
  const std::int64_t count = ByteCount(Source, Count);
  // Checked after ByteCount has run, so with Count 0 the source is already rewound even when this
  // raises.
  if (count % 16 != 0) throw EAESError("Invalid buffer size for decryption");
  const u32* dk = ExpandedKey.W.data();
  RunEcb(Source, count, Dest, [dk](u8* b) { DecryptRaw(b, b, dk); });
}

void AesDecryptStreamEcb(TStream& Source, std::int32_t Count, const TAESKey128& Key, TStream& Dest) {
  TAESExpandedKey128 k;
  AesExpandDecryptKey(Key, k);
  AesDecryptStreamEcb(Source, Count, k, Dest);
}
