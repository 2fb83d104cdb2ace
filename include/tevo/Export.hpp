// TEVO_API marks what the shared library exports: the public records, their
// operators and the logger and formatter classes a host may derive from.
// Everything else in the library is built with hidden visibility.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#  define TEVO_API __attribute__((visibility("default")))
#else
#  define TEVO_API
#endif
