#pragma once
// File-name wildcards: "*" any run of characters, "?" one character, "[...]"
// one character of a set ("[a-z]" ranges, "[!...]" negated, a "]" right after
// the opening bracket belongs to the set; a "[" without its "]" stands for
// itself). There is no escape: "\" and "^" are ordinary characters, so a
// Windows path such as C:\dir\*.txt is a mask. Letters match without regard to
// ASCII case; "?" and sets take whole UTF-8 characters.
// The matcher backtracks only to the latest "*", so a match costs at most
// length(name) x length(mask) steps, never more.
#include <string>

bool MatchesMask(const std::string& name, const std::string& mask);
