#pragma once
// AES-128 over short texts: a 4-byte little-endian count of the plain bytes,
// then the plain bytes in zero-filled ECB blocks, all as upper-case hex. The
// key is the first 16 bytes of a key text, filled up with zero bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "uElAES.h"

using TAesBytes = std::vector<std::uint8_t>;

// Two upper-case hexadecimal digits per byte, no separators.
std::string HexEncodeBytes(const TAesBytes& Bytes);
// Pairs of hexadecimal digits (either case); a last single digit is a byte of
// its own. Anything else raises EConvertError.
TAesBytes HexDecodeBytes(const std::string& Hex);

std::string AesEncryptText(const TAesBytes& Plain, const std::string& KeyText);
// The plain bytes with the zero bytes of the last block kept. The cipher text
// of no bytes ("00000000") gives no bytes; any other text without whole
// blocks raises EAESError "Invalid buffer size for decryption", one shorter
// than the count EReadError "Stream read error".
TAesBytes AesDecryptText(const std::string& Hex, const std::string& KeyText);
