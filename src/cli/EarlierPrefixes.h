#pragma once

#include <getopt.h>

#include <cstddef>

// Options added to a program later (--version, --quiet, ...) made some
// prefixes ambiguous that named one option before (--ver for --verbose, --qu
// for --quality-cutoff). Such a prefix still names the option it named, as
// command lines and scripts written before may spell it so: every argument
// "--P" or "--P=VALUE", where P names two or more of `options` but only one
// of their first `earlier` entries, is replaced by that option's full name
// before getopt_long reads the command line. Values of options and
// everything after "--" are left alone. The replacements live as long as the
// process.
void ResolveEarlierPrefixes(int argc, char** argv, const char* short_options, const option* options,
                            size_t earlier);
