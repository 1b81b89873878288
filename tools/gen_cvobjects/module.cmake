# The code-set conversion objects the product ships (roz/cv9/*.cvo), made
# from the distribution's ICU tables by gen_cvobjects for every ordered pair
# of the shipped code sets. Included from tools/module.cmake.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TRV_CVGEN_ICU REQUIRED IMPORTED_TARGET icu-uc)

add_executable(gen_cvobjects ${CMAKE_SOURCE_DIR}/tools/gen_cvobjects/gen_cvobjects.cpp)
target_link_libraries(gen_cvobjects PRIVATE trv PkgConfig::TRV_CVGEN_ICU)
set_target_properties(gen_cvobjects PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# The shipped code sets by number, as four hex digits: 8859-1, cp1252, utf8,
# sjis, thai620, ujis (EUC-JP). The generator refuses to run when the names listed here
# differ from the ones it makes from the registry, so the two cannot drift.
set(TRV_CV_CODESETS 0333 04e4 e01c e006 e01d e007)
set(TRV_CV_DIR ${TRV_PRODUCT_DIR}/roz/cv9)
set(TRV_CV_FILES)
set(TRV_CV_NAMES)
foreach(src ${TRV_CV_CODESETS})
  foreach(tgt ${TRV_CV_CODESETS})
    if(NOT src STREQUAL tgt)
      list(APPEND TRV_CV_NAMES ${src}${tgt}.cvo)
      list(APPEND TRV_CV_FILES ${TRV_CV_DIR}/${src}${tgt}.cvo)
    endif()
  endforeach()
endforeach()

set(TRV_CV_REGISTRY ${TRV_PRODUCT_DIR}/roz/cm3/registry)
add_custom_command(
  OUTPUT ${TRV_CV_FILES}
  COMMAND gen_cvobjects ${TRV_CV_REGISTRY} ${TRV_CV_DIR} ${TRV_CV_NAMES}
  DEPENDS gen_cvobjects ${TRV_CV_REGISTRY}
  COMMENT "Making the code-set conversion objects"
  VERBATIM)
add_custom_target(cvobjects ALL DEPENDS ${TRV_CV_FILES})
