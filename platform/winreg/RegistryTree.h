#pragma once
// The in-memory tree of the registry store and its file encoding.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WinReg.h"

namespace winreg {

struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;  // raw bytes
};

struct RegNode {
  std::string name;                                       // as created
  RegNode* parent = nullptr;                              // null for a top and once detached
  std::map<std::string, std::shared_ptr<RegNode>> keys;   // by folded name: enumeration order
  std::vector<RegValue> values;                           // in the order they were added
  uint64_t lastWrite = 0;                                 // FILETIME ticks
  bool deleted = false;
  std::string file;        // set on a root key and a loaded hive: where its subtree is kept
  std::string replaceNew;  // a pending replacement of a hive's file, done on unload
  std::string replaceOld;
  // On a loaded hive: the key of the same name that its parent's file holds
  // (another process made it), kept there behind the hive.
  std::shared_ptr<RegNode> shadowed;
};

// ASCII case folding: the key of names in maps and comparisons.
std::string FoldName(const std::string& name);
// Finds a value by name without regard to case; null when absent.
RegValue* FindValue(RegNode& node, const std::string& name);
// Levels below node of its deepest key (0 when it has no subkeys).
int TreeDepth(const RegNode& node);
// Marks node and everything below it deleted and detaches them.
void MarkDeleted(RegNode& node);

// Gives live the content of fresh (a tree just read from live's file). The
// nodes of keys that stay are kept, so open handles follow them; keys that
// went are marked deleted. Loaded hives stay in place.
void MergeTree(RegNode& live, RegNode& fresh);

// The subtree of top as text lines. With skipHives, keys that are kept in
// their own file (loaded hives) are left out, and the keys they shadow are
// written in their place.
std::string EncodeTree(const RegNode& top, bool skipHives);
// Fills top (values and subkeys; its name is kept) from EncodeTree's text.
// False when the text is not a well-formed tree.
bool DecodeTree(const std::string& text, RegNode& top);

uint64_t FileTimeNow();

}  // namespace winreg
