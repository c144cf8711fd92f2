#pragma once

// True in builds with AddressSanitizer or ThreadSanitizer. Tests whose worth
// lies in the amount of data they push through (accuracy, randomised
// equivalence) run a smaller share of it there: the sanitizers check memory
// and threads, which a smaller run exercises just as well.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
