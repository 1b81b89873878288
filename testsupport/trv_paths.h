/*
** Where the tests, the fuzzing harnesses and the benchmarks find the build's
** own files: the staged product, its programs, the source tree and the
** fixtures the build makes for single test programs.
**
** The paths are those of one checkout and one build directory, so only
** trv_paths.cpp is compiled with them; every other file reaches them through
** build_paths(). A file compiled with a checkout's path on its command line
** would never be reused by the compiler cache in another checkout, and the
** test files are most of the compile time of a fresh clone.
**
** The TRV_* macros below name the same paths as expressions of type
** const char *: they work wherever a const char * does, but cannot be glued
** to a string literal (write std::string(TRV_PRODUCT_DIR) + "/lib").
*/
#ifndef TESTSUPPORT_TRV_PATHS_H
#define TESTSUPPORT_TRV_PATHS_H

namespace trvtest {

/* Absolute paths of this build, without a trailing '/'. */
struct BuildPaths {
    const char *product;      /* the staged product directory (DIZUROZAVOR) */
    const char *bin;          /* its bin/, the built programs */
    const char *source;       /* the source tree */
    const char *csmtest;      /* the communication support test modules */
    const char *glutest;      /* the loadable test libraries of the locale layer */
    const char *zurlib;       /* the stand-in security toolkits of the loader tests */
    const char *xa_tm;        /* the XA tests' transaction manager program */
    const char *host_locales; /* the host locales the formatting tests compare with */
    const char *fuzz_rp_work; /* the restore point harness's working directory */
};

/* The paths this build was configured with. Usable from any static
** initialiser: the object is constant-initialised. */
const BuildPaths &build_paths();

} // namespace trvtest

#define TRV_PRODUCT_DIR (trvtest::build_paths().product)
#define TRV_BIN_DIR (trvtest::build_paths().bin)
#define TRV_SOURCE_DIR (trvtest::build_paths().source)
#define TRV_CSMTEST_DIR (trvtest::build_paths().csmtest)
#define TRV_GLUTEST_DIR (trvtest::build_paths().glutest)
#define TRV_ZURLIB_DIR (trvtest::build_paths().zurlib)
#define XA_TM_PATH (trvtest::build_paths().xa_tm)
#define TRV_HOST_LOCALE_DIR (trvtest::build_paths().host_locales)
#define TRV_FUZZ_RP_WORK (trvtest::build_paths().fuzz_rp_work)

#endif
