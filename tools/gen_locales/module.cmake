# The locale objects the product ships: gen_locales writes them into
# roz/lc11 from the list and data files in data/locales, with the character
# and locale data of the distribution's ICU (linked by this generator only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GENLC_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

file(GLOB genlc_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_locales/*.cpp)
add_executable(gen_locales ${genlc_srcs})
set_target_properties(gen_locales PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(gen_locales PRIVATE trv PkgConfig::GENLC_ICU)

file(GLOB genlc_data CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/locales/*.txt)
set(TRV_LOCALE_DIR ${TRV_PRODUCT_DIR}/roz/lc11)
set(genlc_stamp ${CMAKE_BINARY_DIR}/tools/gen_locales.stamp)
add_custom_command(
  OUTPUT ${genlc_stamp}
  COMMAND gen_locales ${CMAKE_SOURCE_DIR}/data/locales ${TRV_CSREGISTRY} ${TRV_LOCALE_DIR} ${genlc_stamp}
  DEPENDS gen_locales ${genlc_data} ${TRV_CSREGISTRY}
  COMMENT "Making the locale objects"
  VERBATIM)
add_custom_target(locale_objects ALL DEPENDS ${genlc_stamp})
