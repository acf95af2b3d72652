// The container reader on any bytes: it unpacks them or raises the read error
// (EReadError or EZDecompressionError), never another failure, a read beyond
// the input or a reservation beyond what the input can unpack to (scripts/fuzz
// runs this target with a small malloc limit). What it unpacks holds exactly the
// count's bytes when the count is above 0, and the bytes themselves pack and
// unpack to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uCompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TStringStream in(bytes);
  try {
    auto out = TCompress().DecompressStream(in, true);
    const int32_t count = size >= 4 ? static_cast<int32_t>(uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                                           uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24)
                                    : 0;
    if (count > 0 && out->Size() != count) std::abort();
    if (in.Position() > in.Size()) std::abort();
  } catch (const EReadError&) {
  }
  auto packed = TCompress().CompressStream(in);
  packed->SetPosition(0);
  if (TCompress().DecompressStream(*packed, false)->DataString() != bytes) std::abort();
  return 0;
}
