#include "cli/EarlierPrefixes.h"

#include <cstring>
#include <deque>
#include <string>

namespace {

// The option `name` (its first `length` characters) names: -1 for none,
// -2 when it is ambiguous even among the earlier options.
int Resolve(const char* name, size_t length, const option* options, size_t earlier, bool* rewrite) {
  int found = -1, found_earlier = -1, matches = 0, earlier_matches = 0;
  for (int i = 0; options[i].name != nullptr; ++i) {
    if (std::strncmp(options[i].name, name, length) != 0) continue;
    if (std::strlen(options[i].name) == length) return i;  // an exact name wins
    found = i;
    ++matches;
    if (static_cast<size_t>(i) < earlier) {
      found_earlier = i;
      ++earlier_matches;
    }
  }
  if (matches == 1) return found;
  if (matches > 1 && earlier_matches == 1) {
    *rewrite = true;
    return found_earlier;
  }
  return matches == 0 ? -1 : -2;
}

}  // namespace

void ResolveEarlierPrefixes(int argc, char** argv, const char* short_options, const option* options,
                            size_t earlier) {
  static std::deque<std::string> replacements;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) return;
    if (arg[0] != '-' || arg[1] == '\0') continue;  // a file name
    if (arg[1] == '-') {
      const char* name = arg + 2;
      const char* equals = std::strchr(name, '=');
      const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
      bool rewrite = false;
      const int at = Resolve(name, length, options, earlier, &rewrite);
      if (at < 0) continue;
      if (rewrite) {
        replacements.push_back(std::string("--") + options[at].name + (equals ? equals : ""));
        argv[i] = &replacements.back()[0];
      }
      if (options[at].has_arg == required_argument && !equals) ++i;  // its value
      continue;
    }
    // Short options, one or more together: one that takes a value ends them.
    for (const char* c = arg + 1; *c != '\0'; ++c) {
      const char* known = std::strchr(short_options, *c);
      if (known == nullptr || known[1] != ':') continue;
      if (c[1] == '\0') ++i;
      break;
    }
  }
}
