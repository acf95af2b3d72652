#pragma once
// AES-128 (FIPS-197): the key schedules, the block routines and the ECB
// stream routines. Table-driven; the tables are computed at compile time from
// the field arithmetic, so nothing here is copied from elsewhere.
#include <array>
#include <cstdint>

#include "Classes.h"
#include "Exceptions.h"

// Failures of the cipher itself (a cipher text that is not whole blocks).
class EAESError : public Exception {
public:
  using Exception::Exception;
};

using TAESBuffer = std::array<std::uint8_t, 16>;
using TAESKey128 = std::array<std::uint8_t, 16>;

// The 44 words (11 round keys) of the key expansion, first byte of a word in
// its high bits. A decryption schedule is the same words with InvMixColumns
// applied to round keys 1 to 9. Both are key material: the destructor wipes them.
struct TAESExpandedKey128 {
  std::array<std::uint32_t, 44> W{};
  TAESExpandedKey128() = default;
  TAESExpandedKey128(const TAESExpandedKey128&) = default;
  TAESExpandedKey128& operator=(const TAESExpandedKey128&) = default;
  ~TAESExpandedKey128();
};

// Overwrites n bytes at p in a way the compiler keeps (for key material).
void AesWipe(void* p, std::size_t n);

void AesExpandEncryptKey(const TAESKey128& Key, TAESExpandedKey128& ExpandedKey);
void AesExpandDecryptKey(const TAESKey128& Key, TAESExpandedKey128& ExpandedKey);
void AesInvMixRoundKeys(TAESExpandedKey128& ExpandedKey);

void AesEncryptBlock(const TAESBuffer& InBuf, const TAESExpandedKey128& Key, TAESBuffer& OutBuf);
void AesDecryptBlock(const TAESBuffer& InBuf, const TAESExpandedKey128& Key, TAESBuffer& OutBuf);

// Count 0: the whole source from position 0; otherwise at most Count bytes from
// the source's position. A last partial block is filled up with zero bytes.
// A negative count raises EAESError. Short reads and writes raise EReadError
// "Stream read error" and EWriteError "Stream write error", after every whole
// block that arrived has been written.
void AesEncryptStreamEcb(TStream& Source, std::int32_t Count, const TAESKey128& Key, TStream& Dest);
void AesEncryptStreamEcb(TStream& Source, std::int32_t Count, const TAESExpandedKey128& ExpandedKey, TStream& Dest);
// The count as above; one that is not a multiple of 16 raises EAESError
// "Invalid buffer size for decryption".
void AesDecryptStreamEcb(TStream& Source, std::int32_t Count, const TAESKey128& Key, TStream& Dest);
void AesDecryptStreamEcb(TStream& Source, std::int32_t Count, const TAESExpandedKey128& ExpandedKey, TStream& Dest);
