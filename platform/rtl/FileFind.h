#pragma once
// Folder enumeration with file-name wildcards (Masks.h).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "DateTimeTypes.h"

struct TSearchRec {
  std::string Name;          // without the folder
  bool Directory = false;
  std::int64_t Size = 0;     // 0 for a folder
  TDateTime Time = 0;        // last write, local time
  timespec WriteTime{};      // last write, exact
};

// The entries of folder whose names match mask, "." and ".." included when it
// matches them, sorted by name. The mask "*.*" matches every name, as "*" does;
// a mask without wildcards names one entry, with its case.
// Symbolic links count as what they point to (a broken one as itself). A
// folder that is missing or cannot be read gives no entries.
std::vector<TSearchRec> FindFiles(const std::string& folder, const std::string& mask);

// Splits "folder/mask" at the last "/": the folder keeps its "/", and is "./"
// when there is none.
void SplitPathMask(const std::string& pathWithMask, std::string& folder, std::string& mask);

// True when the mask holds a wildcard character ("*", "?" or "[").
bool HasWildcards(const std::string& mask);
