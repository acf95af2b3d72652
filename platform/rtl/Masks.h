#pragma once
// File-name wildcards: "*" any run of characters, "?" one character, "[...]"
// one character of a set ("[a-z]" ranges, "[!...]" or "[^...]" negated, a "]"
// right after the opening bracket belongs to the set), "\" takes the next
// character literally. Letters match without regard to ASCII case; "?" and sets
// take whole UTF-8 characters. The rules are those of fnmatch(FNM_CASEFOLD).
// The matcher backtracks only to the latest "*", so a match costs at most
// length(name) x length(mask) steps, never more.
#include <string>

bool MatchesMask(const std::string& name, const std::string& mask);
