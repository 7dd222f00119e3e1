// QUIET_STRING_CONCAT_BEGIN / QUIET_STRING_CONCAT_END: round the test code where GCC 12 at -O2
// reports the copy inlined in std::string's operator+ on a string made from a literal as going
// past the string. It is a known false report of that compiler, given as whichever of the three
// forms below is left on; only the code between the two is spared, and only by GCC.
//
//     QUIET_STRING_CONCAT_BEGIN
//     std::string fixturePath() { return std::string(FIXTURES) + "/table.txt"; }
//     QUIET_STRING_CONCAT_END
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define QUIET_STRING_CONCAT_BEGIN                                                                                      \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")                               \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                                                      \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define QUIET_STRING_CONCAT_END _Pragma("GCC diagnostic pop")
#else
#define QUIET_STRING_CONCAT_BEGIN
#define QUIET_STRING_CONCAT_END
#endif
