#include "Masks.h"

#include <cstdint>
#include <vector>

namespace {

// One character: a code point, or a byte of a broken sequence (kept apart from
// every code point so that it only matches itself).
char32_t NextChar(const std::string& s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len > 1 && i + len <= s.size()) {
    char32_t cp = b & (0x7F >> len);
    bool ok = true;
    for (std::size_t k = 1; k < len && ok; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = cp << 6 | (c & 0x3F);
    }
    if (ok) {
      i += len;
      return cp;
    }
  }
  ++i;
  if (len == 1) return b;
  return 0x110000u + b;  // outside the code space
}

char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct Token {
  enum Kind : std::uint8_t { Char, Any, Star, Set } kind = Char;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // folded, inclusive

  bool Matches(char32_t c) const {
    switch (kind) {
      case Char: return ch == c;
      case Any: return true;
      case Star: return false;
      case Set: break;
    }
    bool in = false;
    for (const auto& r : ranges) in = in || (c >= r.first && c <= r.second);
    return in != negated;
  }
};

// Parses a set that starts at mask[i] == '['; false when it is not closed (the
// "[" then stands for itself).
bool ParseSet(const std::string& mask, std::size_t& i, Token& t) {
  std::size_t j = i + 1;
  t = Token{};
  t.kind = Token::Set;
  if (j < mask.size() && mask[j] == '!') {
    t.negated = true;
    ++j;
  }
  bool first = true;
  while (j < mask.size()) {
    if (mask[j] == ']' && !first) {
      i = j + 1;
      return true;
    }
    first = false;
    const char32_t lo = Fold(NextChar(mask, j));
    char32_t hi = lo;
    if (j + 1 < mask.size() && mask[j] == '-' && mask[j + 1] != ']') {
      ++j;
      hi = Fold(NextChar(mask, j));
    }
    t.ranges.emplace_back(lo, hi);
  }
  return false;
}

std::vector<Token> Compile(const std::string& mask) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < mask.size();) {
    Token t;
    const char c = mask[i];
    if (c == '*') {
      ++i;
      if (!out.empty() && out.back().kind == Token::Star) continue;  // "**" is "*"
      t.kind = Token::Star;
    } else if (c == '?') {
      ++i;
      t.kind = Token::Any;
    } else if (c == '[' && ParseSet(mask, i, t)) {
      // i is past the set
    } else {
      t = Token{};  // also after a "[" that opened no set
      t.ch = Fold(NextChar(mask, i));
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  const std::vector<Token> pat = Compile(mask);
  std::vector<char32_t> text;
  text.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) text.push_back(Fold(NextChar(name, i)));

  // Greedy with a return to the latest star only: the text a star has given up
  // is never needed again by an earlier star, so nothing else is retried.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t p = 0, n = 0, starP = none, starN = 0;
  while (n < text.size()) {
    if (p < pat.size() && pat[p].kind == Token::Star) {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pat.size() && pat[p].Matches(text[n])) {
      ++p;
      ++n;
      continue;
    }
    if (starP == none) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pat.size() && pat[p].kind == Token::Star) ++p;
  return p == pat.size();
}
