/*
 * Turns a registry subtree into line-based text and back, and merges a freshly read tree into a
 * live one. EncodeTree walks the keys depth-first: one K record per key with its escaped path,
 * then its values as V records. DecodeTree builds the nodes under a local root, finds each key's
 * parent by its folded path, and moves the result into top only if every line parses. MergeTree
 * then carries that content over to the live nodes, so the existing node objects stay in place.
 * Key and value names are matched by ASCII case folding throughout.
 */
#include "RegistryTree.h"

#include <chrono>
#include <unordered_map>

namespace winreg {

namespace {

// File layout, one record a line:
//   KELDRUN-REGISTRY 1
//   K <last write> :<key path below the top>      (the top first, parents before children)
//   V <type> :<value name> :<data in hex>         (values of the key line above)
//   END
// Names are percent-escaped (control bytes, blank, "%", "\"), so fields never
// hold blanks and "\" separates only path parts.
constexpr const char* kHeader = "KELDRUN-REGISTRY 1";
// Lowercase digits are used for both escapes and value data; HexDigit accepts either case when
// reading.
constexpr const char* kHex = "0123456789abcdef";

// Each byte at or below blank, DEL, "%" or "\" becomes "%" plus two hex digits, so a blank becomes
// "%20" and "\" becomes "%5c"; bytes of 0x80 and above, as in UTF-8, pass through unchanged.
void AppendEscaped(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F || c == '%' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Fewer than two characters follow the "%": for "a%4" (size 3) at i=1, 1+2 >= 3 fails.
    if (i + 2 >= s.size()) return false;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool UnHex(const std::string& s, std::string& out) {
  // An odd digit count fails; an empty field gives empty data.
  if (s.size() % 2) return false;
  out.resize(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return true;
}

bool ParseUnsigned(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // When v*10 wrapped past 2^64, next/10 no longer gives back v, so the value is rejected rather
    // than silently truncated.
    if (next / 10 != v) return false;
    v = next;
  }
  return true;
}

// Splits a line on single blanks into exactly n fields.
bool SplitFields(const std::string& line, size_t n, std::vector<std::string>& fields) {
  fields.clear();
  size_t start = 0;
  // Cuts n-1 fields at blanks, and the rest is the last field: "K 5 :a" with n=3 gives "K", "5",
  // ":a". The last field may not contain a blank.
  while (fields.size() + 1 < n) {
    size_t sp = line.find(' ', start);
    if (sp == std::string::npos) return false;
    fields.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  fields.push_back(line.substr(start));
  return fields.back().find(' ') == std::string::npos;
}

// A field written as ":<text>".
bool PrefixedField(const std::string& f, std::string& rest) {
  if (f.empty() || f[0] != ':') return false;
  rest = f.substr(1);
  return true;
}

// path is the escaped path of node; the top is passed "", so its record reads "K <time> :".
// Children come out in map order, that is by folded name.
void EncodeNode(const RegNode& node, const std::string& path, bool skipHives, std::string& out) {
  out += "K ";
  out += std::to_string(node.lastWrite);
  out += " :";
  out += path;
  out += '\n';
  for (const RegValue& v : node.values) {
    out += "V ";
    out += std::to_string(v.type);
    out += " :";
    AppendEscaped(out, v.name);
    out += " :";
    for (unsigned char c : v.data) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '\n';
  }
  for (const auto& [folded, key] : node.keys) {
    const RegNode* child = key.get();
    // A child with a file is replaced by the key it shadows, or left out when there is none.
    if (skipHives && !child->file.empty()) child = child->shadowed.get();
    if (child == nullptr) continue;
    std::string childPath = path;
    if (!childPath.empty()) childPath += '\\';
    AppendEscaped(childPath, child->name);
    EncodeNode(*child, childPath, skipHives, out);
  }
}

}  // namespace

std::string FoldName(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

RegValue* FindValue(RegNode& node, const std::string& name) {
  std::string folded = FoldName(name);
  for (RegValue& v : node.values)
    if (v.name.size() == name.size() && FoldName(v.name) == folded) return &v;
  return nullptr;
}

int TreeDepth(const RegNode& node) {
  int deepest = 0;
  // A key with one child that has its own child gives 2.
  for (const auto& kv : node.keys) deepest = std::max(deepest, 1 + TreeDepth(*kv.second));
  return deepest;
}

void MarkDeleted(RegNode& node) {
  node.deleted = true;
  // Clearing parent keeps detached nodes from pointing back into the live tree.
  node.parent = nullptr;
  for (auto& kv : node.keys) MarkDeleted(*kv.second);
}

void MergeTree(RegNode& live, RegNode& fresh) {
  live.values = std::move(fresh.values);
  live.lastWrite = fresh.lastWrite;
  for (auto it = live.keys.begin(); it != live.keys.end();) {
    RegNode& child = *it->second;
    // A matched entry is erased from fresh, so the entries left in fresh at the end are exactly
    // the new keys, which are adopted below.
    auto found = fresh.keys.find(it->first);
    std::shared_ptr<RegNode> same = found == fresh.keys.end() ? nullptr : found->second;
    if (same) fresh.keys.erase(found);
    if (!child.file.empty()) {
      // A child kept in its own file stays in place; the same-named key from the file becomes its
      // shadowed key and is detached.
      child.shadowed = same;
      if (same) same->parent = nullptr;
    } else if (same) {
      // The name is copied because the file may hold the key in a different case.
      child.name = same->name;
      MergeTree(child, *same);
    } else {
      MarkDeleted(child);
      it = live.keys.erase(it);
      // erase already returned the next entry, so ++it must be skipped.
      continue;
    }
    ++it;
  }
  for (auto& [folded, key] : fresh.keys) {
    key->parent = &live;
    live.keys.emplace(folded, key);
  }
  fresh.keys.clear();
}

std::string EncodeTree(const RegNode& top, bool skipHives) {
  std::string out = kHeader;
  out += '\n';
  EncodeNode(top, "", skipHives, out);
  out += "END\n";
  return out;
}

bool DecodeTree(const std::string& text, RegNode& top) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;  // every record ends with a line feed
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // A valid file needs at least the header, one K record and END.
  if (lines.size() < 3 || lines.front() != kHeader || lines.back() != "END") return false;

  RegNode fresh;
  std::unordered_map<std::string, RegNode*> byPath;  // folded escaped path -> node
  RegNode* current = nullptr;
  std::vector<std::string> f;
  std::string a, b, name, data;
  // The header and END lines are skipped.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("K ", 0) == 0) {
      uint64_t when = 0;
      if (!SplitFields(line, 3, f) || !ParseUnsigned(f[1], when) || !PrefixedField(f[2], a)) return false;
      if (current == nullptr) {
        if (!a.empty()) return false;  // the top comes first
        current = &fresh;
      } else {
        if (a.empty()) return false;
        // The cut is made at the last "\", which is always a real separator because escaped names
        // never contain one: "Soft\A%20B" gives parent "Soft" and name "A B".
        size_t cut = a.rfind('\\');
        std::string parentPath = cut == std::string::npos ? "" : a.substr(0, cut);
        std::string leaf = cut == std::string::npos ? a : a.substr(cut + 1);
        // The parent must have appeared earlier; otherwise, or with an empty leaf, the text is
        // rejected.
        auto parent = byPath.find(FoldName(parentPath));
        if (parent == byPath.end() || leaf.empty() || !Unescape(leaf, name) || name.empty()) return false;
        auto node = std::make_shared<RegNode>();
        node->name = name;
        node->parent = parent->second;
        // Two keys whose names fold alike under one parent are rejected.
        if (!parent->second->keys.emplace(FoldName(name), node).second) return false;
        current = node.get();
      }
      current->lastWrite = when;
      // The top is registered under "", and a repeated path is rejected.
      if (!byPath.emplace(FoldName(a), current).second) return false;
    } else if (line.rfind("V ", 0) == 0) {
      uint64_t type = 0;
      if (current == nullptr || !SplitFields(line, 4, f) || !ParseUnsigned(f[1], type) || type > 0xFFFFFFFFu ||
          !PrefixedField(f[2], a) || !PrefixedField(f[3], b) || !Unescape(a, name) || !UnHex(b, data))
        return false;
      // Value names that differ only in case count as duplicates.
      if (FindValue(*current, name) != nullptr) return false;
      current->values.push_back(RegValue{name, static_cast<DWORD>(type), data});
    } else {
      return false;
    }
  }
  if (current == nullptr) return false;
  // top is touched only here, after every line has parsed, so a failure leaves it unchanged; its
  // name, file and other fields are kept.
  top.values = std::move(fresh.values);
  top.keys = std::move(fresh.keys);
  top.lastWrite = fresh.lastWrite;
  // The children still point at the local fresh, which goes out of scope, so they are moved over
  // to top.
  for (auto& kv : top.keys) kv.second->parent = &top;
  return true;
}

uint64_t FileTimeNow() {
  using namespace std::chrono;
  // 100-nanosecond ticks since 1601-01-01.
  auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  // Adds the ticks from 1970 back to 1601, moving the Unix-epoch count onto the FILETIME epoch.
  return static_cast<uint64_t>(since1970) + 116444736000000000ull;
}

}  // namespace winreg
