/*
 * Converts text to numbers and refuses anything the C functions would leave partly unread.
 */
#include "cli/NumberArgument.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// strtol and strtod skip leading white space, which a strict reading refuses.
bool startsLikeANumber(const std::string& text) {
  return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
}

}  // namespace

std::optional<int64_t> WholeNumber(const std::string& text) {
  if (!startsLikeANumber(text)) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old error would look like a new
  // one.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<double> RealNumber(const std::string& text) {
  if (!startsLikeANumber(text)) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // errno is not consulted, so "1e999" comes back as infinity.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}
