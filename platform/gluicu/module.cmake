# The ICU wrapper library the locale library's bridge loads at run time:
# roz/dll/gluicu.so over the distribution's ICU (none of the system's own
# library inside, only glu_ names exported), the list file naming it
# (roz/etc/64-dllregistry.48), and its data file and locale map in roz/etc,
# written by tools/gen_locmap.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLUICU_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

add_library(gluicu SHARED ${CMAKE_SOURCE_DIR}/platform/gluicu/gluicu.cpp)
set_target_properties(gluicu PROPERTIES PREFIX "" NO_SONAME ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${TRV_PRODUCT_DIR}/roz/dll)
target_link_libraries(gluicu PRIVATE PkgConfig::GLUICU_ICU)
target_link_options(gluicu PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/platform/gluicu/gluicu.map)
set_property(TARGET gluicu APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/gluicu/gluicu.map)

file(MAKE_DIRECTORY ${TRV_PRODUCT_DIR}/roz/etc ${TRV_PRODUCT_DIR}/roz/dll)
file(WRITE ${TRV_PRODUCT_DIR}/roz/etc/64-dllregistry.48 "gluicu.dll\n")

add_executable(gen_locmap ${CMAKE_SOURCE_DIR}/tools/gen_locmap/gen_locmap.cpp)
set_target_properties(gen_locmap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(gen_locmap PRIVATE trv PkgConfig::GLUICU_ICU)

set(gluicu_locmap_src ${CMAKE_SOURCE_DIR}/data/locale/locmap.txt)
add_custom_command(
  OUTPUT ${TRV_PRODUCT_DIR}/roz/etc/locmap ${TRV_PRODUCT_DIR}/roz/etc/gluicu.dat
  COMMAND gen_locmap ${gluicu_locmap_src} ${TRV_CSREGISTRY} ${TRV_PRODUCT_DIR}/roz/etc
  DEPENDS gen_locmap ${gluicu_locmap_src} ${TRV_CSREGISTRY}
  COMMENT "Making the ICU wrapper's locale map"
  VERBATIM)
add_custom_target(gluicu_data ALL
  DEPENDS ${TRV_PRODUCT_DIR}/roz/etc/locmap ${TRV_PRODUCT_DIR}/roz/etc/gluicu.dat)

# The locale library's and the client runtime's tests load the wrapper from
# the product or copies of it.
function(trv_gluicu_test_deps)
  foreach(t test_locale_core test_sqlclient_core)
    if(TARGET ${t})
      add_dependencies(${t} gluicu gluicu_data)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL trv_gluicu_test_deps)

# gluicu_bench: the bridge over this library against ICU called directly and
# the library's own conversion objects (bench/README.md); never run as a test.
add_executable(gluicu_bench ${CMAKE_SOURCE_DIR}/bench/gluicu_bench.cpp)
target_link_libraries(gluicu_bench PRIVATE trv PkgConfig::GLUICU_ICU)
target_link_libraries(gluicu_bench PRIVATE trv_paths)
set_target_properties(gluicu_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(gluicu_bench gluicu gluicu_data cvobjects locale_objects)
