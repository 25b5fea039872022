#pragma once
// Readers of single values from the configuration file and the command line.
// Each returns std::nullopt when the text is not a value of its type; none of
// them evaluates anything.

// Plain integers and reals are read by parseInteger / parseNumber.
#include "analysis/numtext.h"

#include <optional>
#include <string>

// INI boolean: 1, yes, true, on / 0, no, false, off, in any letter case.
std::optional<bool> parseIniBool(const std::string& text);

// Integer in decimal or with a base prefix 0x, 0o or 0b (any letter case),
// optional sign ("129", "0x81", "0b10000001", "-0o7"). A decimal with a leading
// zero ("010") is refused, as it would be ambiguous.
std::optional<int> parsePrefixedInt(const std::string& text);

// Yes/no words of the -f and -w options: "yes", "y", "true" -> true,
// "no", "n", "false" -> false, any letter case; anything else -> nullopt.
std::optional<bool> parseYesNo(const std::string& text);
