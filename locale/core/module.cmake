# Data files of the locale library made at build time and installed into the
# product directory: the code-set registry (roz/cm3/registry) from its text
# source in data/codesets/.
add_executable(gen_csregistry ${CMAKE_SOURCE_DIR}/tools/gen_csregistry/gen_csregistry.cpp)
set_target_properties(gen_csregistry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(TRV_CSREGISTRY_SOURCE ${CMAKE_SOURCE_DIR}/data/codesets/registry.txt)
set(TRV_CSREGISTRY ${TRV_PRODUCT_DIR}/roz/cm3/registry)
add_custom_command(
  OUTPUT ${TRV_CSREGISTRY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TRV_PRODUCT_DIR}/roz/cm3
  COMMAND gen_csregistry ${TRV_CSREGISTRY_SOURCE} ${TRV_CSREGISTRY}
  DEPENDS gen_csregistry ${TRV_CSREGISTRY_SOURCE}
  COMMENT "Making the code-set registry"
  VERBATIM)
add_custom_target(csregistry ALL DEPENDS ${TRV_CSREGISTRY})
