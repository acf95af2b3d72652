#pragma once
// Reading notes (owner name, type, descriptor) out of ELF files, 32 or 64
// bits, either byte order. Every offset and size is checked against the file.
#include <cstdint>
#include <optional>
#include <string>

// The descriptor of the first note of this owner and type, from the note
// sections (or, in a file without section headers, the note segments);
// nullopt when the file cannot be read, is not a regular file, is no ELF file
// or holds no such note.
std::optional<std::string> ReadElfNote(const std::string& path, const std::string& owner, std::uint32_t type);
