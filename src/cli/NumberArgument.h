#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Numbers given on the command line, read strictly: the whole text must be the
// number, so that "31x", "2.5" for a count, " 7" or an empty text are told
// apart from 31, 2 and 7 instead of being cut short or read as 0.

// A whole decimal number with an optional sign that fits in 64 bits.
std::optional<int64_t> WholeNumber(const std::string& text);

// A decimal (or C hexadecimal) floating-point number, as strtod reads it. "nan"
// and "inf" are numbers here; callers check the range.
std::optional<double> RealNumber(const std::string& text);
