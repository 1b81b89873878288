/*
** Whether the build checks memory with AddressSanitizer, asked the same way
** whatever the compiler: the tests that check for leaks at a point of their
** own, or keep the host library's own leaks out of the report, test
** TRV_TEST_ASAN rather than a compiler's macro. It distrusts each compiler's
** own spelling: g++ defines __SANITIZE_ADDRESS__, clang 14 answers only
** through __has_feature, and a test guarded by the one alone silently loses
** its check (or reports the host's leak) under the other.
*/
#ifndef TESTSUPPORT_TRV_ASAN_H
#define TESTSUPPORT_TRV_ASAN_H

/* 1 with AddressSanitizer (and so its leak checker), else 0; with 1,
** <sanitizer/lsan_interface.h> is included. */
#if defined(__SANITIZE_ADDRESS__)
#define TRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRV_TEST_ASAN 1
#endif
#endif
#ifndef TRV_TEST_ASAN
#define TRV_TEST_ASAN 0
#endif

#if TRV_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#endif
