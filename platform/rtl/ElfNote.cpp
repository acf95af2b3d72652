/*
 * Finds one note in an ELF file by reading only the headers and note areas it needs, through
 * positioned reads. ReadElfNote checks the 16-byte identification, records word size and byte
 * order on an ElfReader, then reads the full header. Scan walks the section header table, or the
 * program header table when there is no usable section table, and hands each note area to
 * FindInArea. Every read is bounded by the file size taken at construction, so a short file fails
 * its reads instead of reading past the end.
 */
#include "ElfNote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "TextFile.h"

namespace {

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint64_t kMaxNotes = 1u << 20;  // more than any note area we look for

class ElfReader {
public:
  // A failed fstat or a non-regular file leaves size_ at 0, so every later Read of a nonzero count
  // fails.
  explicit ElfReader(int fd) : fd_(fd) {
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  }

  bool Read(std::uint64_t offset, std::uint64_t count, std::string& out) const {
    // Comparing count with size_ - offset keeps the sum from overflowing: size 100, offset 90,
    // count 20 gives 20 > 10 and is refused.
    if (offset > size_ || count > size_ - offset) return false;
    out.resize(count);
    std::uint64_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      // A zero return (end of file, for instance after the file shrank) or an error ends the read
      // with false instead of looping.
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  bool bigEndian = false;
  bool is64 = false;

  // Builds the value most significant byte first: big-endian takes b[at] first, little-endian
  // takes b[at + width - 1] first. So bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
  // Nothing is bounds-checked here; the callers read their buffers long enough for the offsets
  // they use.
  std::uint64_t Get(const std::string& b, std::size_t at, int width) const {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      const auto byte = static_cast<unsigned char>(b[at + static_cast<std::size_t>(bigEndian ? i : width - 1 - i)]);
      v = v << 8 | byte;
    }
    return v;
  }

private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Walks one note area; true with desc set when the note is in it.
bool FindInArea(const ElfReader& r, const std::string& area, std::uint64_t align, const std::string& owner,
                std::uint32_t type, std::string& desc) {
  // Rounds up to the area's alignment: with align 4, a name size of 5 pads to 8.
  const auto pad = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
  std::uint64_t at = 0;
  // The size test comes first so that area.size() - 12 cannot wrap. Each note needs its full
  // 12-byte header of name size, descriptor size and type.
  while (area.size() >= 12 && at <= area.size() - 12) {
    const std::uint64_t namesz = r.Get(area, at, 4), descsz = r.Get(area, at + 4, 4);
    const std::uint64_t t = r.Get(area, at + 8, 4);
    const std::uint64_t nameAt = at + 12, descAt = nameAt + pad(namesz);
    // A note running past the area ends the walk, since the notes after it cannot be located.
    if (descAt > area.size() || descsz > area.size() - descAt) return false;
    std::string name = area.substr(nameAt, namesz);
    // The stored name counts its terminating NUL; dropping it lets the name compare equal to
    // owner.
    if (!name.empty() && name.back() == '\0') name.pop_back();
    if (t == type && name == owner) {
      desc = area.substr(descAt, descsz);
      return true;
    }
    at = descAt + pad(descsz);
  }
  return false;
}

bool Scan(const ElfReader& r, const std::string& hdr, const std::string& owner, std::uint32_t type,
          std::string& desc) {
  const bool w = r.is64;
  const std::uint64_t shoff = r.Get(hdr, w ? 0x28 : 0x20, w ? 8 : 4);
  const std::uint64_t shentsize = r.Get(hdr, w ? 0x3A : 0x2E, 2);
  std::uint64_t shnum = r.Get(hdr, w ? 0x3C : 0x30, 2);
  const std::uint64_t phoff = r.Get(hdr, w ? 0x20 : 0x1C, w ? 8 : 4);
  const std::uint64_t phentsize = r.Get(hdr, w ? 0x36 : 0x2A, 2);
  const std::uint64_t phnum = r.Get(hdr, w ? 0x38 : 0x2C, 2);
  std::string ent, area;

  const std::uint64_t shMin = w ? 0x40 : 0x28;
  if (shoff != 0 && shentsize >= shMin) {
    // A count of 0 with a section table present means the real count is in the size field of
    // section entry 0.
    if (shnum == 0 && r.Read(shoff, shentsize, ent)) shnum = r.Get(ent, w ? 0x20 : 0x14, w ? 8 : 4);
    // The 65536 cap bounds the walk when that count is huge.
    for (std::uint64_t i = 0; i < shnum && i < 65536; ++i) {
      if (!r.Read(shoff + i * shentsize, shentsize, ent)) return false;
      if (r.Get(ent, 4, 4) != kShtNote) continue;
      const std::uint64_t off = r.Get(ent, w ? 0x18 : 0x10, w ? 8 : 4);
      const std::uint64_t size = r.Get(ent, w ? 0x20 : 0x14, w ? 8 : 4);
      // An alignment of 8 is kept; any other value is treated as 4.
      const std::uint64_t align = r.Get(ent, w ? 0x30 : 0x20, w ? 8 : 4) == 8 ? 8 : 4;
      // An oversized or unreadable area is skipped, not fatal.
      if (size > kMaxNotes || !r.Read(off, size, area)) continue;
      if (FindInArea(r, area, align, owner, type, desc)) return true;
    }
    return false;
  }
  // This is reached only without a usable section table. A file that has one never looks at
  // segments, even when no section held the note.
  const std::uint64_t phMin = w ? 0x38 : 0x20;
  if (phoff == 0 || phentsize < phMin) return false;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    if (!r.Read(phoff + i * phentsize, phentsize, ent)) return false;
    if (r.Get(ent, 0, 4) != kPtNote) continue;
    const std::uint64_t off = r.Get(ent, w ? 0x08 : 0x04, w ? 8 : 4);
    const std::uint64_t size = r.Get(ent, w ? 0x20 : 0x10, w ? 8 : 4);
    const std::uint64_t align = r.Get(ent, w ? 0x30 : 0x1C, w ? 8 : 4) == 8 ? 8 : 4;
    if (size > kMaxNotes || !r.Read(off, size, area)) continue;
    if (FindInArea(r, area, align, owner, type, desc)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ReadElfNote(const std::string& path, const std::string& owner, std::uint32_t type) {
  int fd = -1;
  try {
    fd = OpenRegularFile(path);  // a FIFO or device in its place gives no note at once
  } catch (const EInOutError&) {
    return std::nullopt;
  }
  ElfReader r(fd);
  std::string hdr, desc;
  bool found = false;
  // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding (1
  // little-endian, 2 big-endian); any other value stops the search.
  if (r.Read(0, 16, hdr) && hdr.compare(0, 4, "\x7F" "ELF") == 0 && (hdr[4] == 1 || hdr[4] == 2) &&
      (hdr[5] == 1 || hdr[5] == 2)) {
    r.is64 = hdr[4] == 2;
    r.bigEndian = hdr[5] == 2;
    // The full header is 52 bytes for 32-bit and 64 for 64-bit, and it replaces the identification
    // in hdr.
    if (r.Read(0, r.is64 ? 64 : 52, hdr)) found = Scan(r, hdr, owner, type, desc);
  }
  ::close(fd);
  if (!found) return std::nullopt;
  return desc;
}
