#pragma once
// Packs data into, and unpacks it from, the compressed container: a 4-byte
// little-endian count of the plain bytes, then a zlib stream (RFC 1950, level 6,
// window 15, as compress2 writes it). A plain size above 2^31-1 is written as
// count 0; a count of 0 or below read back means "the whole zlib stream".
//
// Failures raise: EReadError "Stream read error" when the input ends early
// (fewer than 4 bytes, a zlib stream cut short, fewer plain bytes than the
// count); EZDecompressionError (a read error too) for a damaged stream or one
// that is not a zlib stream (gzip, raw deflate). The file routines write through
// a temporary file in the target's folder, so a failure leaves the target as it
// was and the same path may be both input and output.
#include <memory>
#include <string>

#include "Classes.h"

// A damaged zlib stream; the message is zlib's.
class EZDecompressionError : public EReadError { public: using EReadError::EReadError; };
// zlib refused to compress (only for want of memory).
class EZCompressionError : public EStreamError { public: using EStreamError::EStreamError; };

class TCompress {
public:
  // Writes the container of the file inFile into OutFile. A missing inFile does
  // nothing; any other failure raises and leaves OutFile unchanged.
  void CompressFile(const std::string& inFile, const std::string& OutFile);
  // Writes the data unpacked from the container file inFile into OutFile; a
  // failure (a missing inFile too) raises and leaves OutFile unchanged.
  void DecompressFile(const std::string& inFile, const std::string& OutFile);
  // The container of the whole of inFile, whatever its position; the result is
  // positioned at its end. inFile's position is left as it was.
  std::unique_ptr<TMemoryStream> CompressStream(const TMemoryStream& inFile);
  std::unique_ptr<TStringStream> CompressStream(const TStringStream& inFile);
  // The data unpacked from the container at inFile's position; the result is
  // positioned at its end and inFile right after the zlib stream. Text is UTF-8
  // either way, so utfdecode changes nothing.
  std::unique_ptr<TStringStream> DecompressStream(TStringStream& inFile, bool utfdecode);
};
