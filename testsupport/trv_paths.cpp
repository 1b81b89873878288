/*
** The build's paths (trv_paths.h). The only file compiled with the absolute
** paths of the checkout and the build directory, given by the build as
** TRV_PATH_* definitions; a build that leaves one out does not compile.
*/
#include "testsupport/trv_paths.h"

namespace trvtest {

namespace {
constexpr BuildPaths kPaths = {
    .product = TRV_PATH_PRODUCT,
    .bin = TRV_PATH_PRODUCT "/bin",
    .source = TRV_PATH_SOURCE,
    .csmtest = TRV_PATH_CSMTEST,
    .glutest = TRV_PATH_GLUTEST,
    .zurlib = TRV_PATH_ZURLIB,
    .xa_tm = TRV_PATH_XA_TM,
    .host_locales = TRV_PATH_HOST_LOCALES,
    .fuzz_rp_work = TRV_PATH_FUZZ_RP_WORK,
};
} // namespace

const BuildPaths &build_paths() { return kPaths; }

} // namespace trvtest
