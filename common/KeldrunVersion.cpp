// The version note of the executable: an ELF note in a section of its own,
// kept by the linker (common/CMakeLists.txt names the symbol as needed). The
// descriptor is the block with its closing NUL, so that it fills its padding.
#include <cstdint>

#include "KeldrunVersion.h"

struct KeldrunVersionNote {
  std::uint32_t namesz, descsz, type;
  char name[(sizeof(KELDRUN_NOTE_OWNER) + 3) / 4 * 4];
  char desc[(sizeof(KELDRUN_VERSION_BLOCK) + 3) / 4 * 4];
};

extern "C" {
extern const KeldrunVersionNote keldrun_version_note;
__attribute__((used, section(".note.keldrun"), aligned(4))) const KeldrunVersionNote keldrun_version_note = {
    sizeof(KELDRUN_NOTE_OWNER), sizeof(KELDRUN_VERSION_BLOCK), KELDRUN_NOTE_TYPE, KELDRUN_NOTE_OWNER,
    KELDRUN_VERSION_BLOCK};
}
