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

# Test fixtures of the ICU bridge, kept out of the product's lib/: a
# stand-in wrapper library (complete, and one without an entry point) and a
# library that exists but cannot be loaded. Files are named as the
# stand-in's loader maps "x.dll": x.so, without a "lib" prefix.
if(TRV_TESTS)
  set(glutest_src ${CMAKE_SOURCE_DIR}/locale/core/tests/glulib)
  add_library(glutest SHARED ${glutest_src}/glutest_lib.cpp)
  add_library(glutest_noentry SHARED ${glutest_src}/glutest_lib.cpp)
  target_compile_definitions(glutest_noentry PRIVATE GLUTEST_OMIT_ENTRY=1)
  add_library(glutest_broken SHARED ${glutest_src}/glutest_broken.cpp)
  foreach(lib glutest glutest_noentry glutest_broken)
    set_target_properties(${lib} PROPERTIES PREFIX "" NO_SONAME ON
      LIBRARY_OUTPUT_DIRECTORY ${TRV_GLUTEST_DIR})
    target_link_libraries(${lib} PRIVATE ${CMAKE_DL_LIBS})
  endforeach()

  # The test executable is made after the modules are read.
  function(trv_locale_core_glutest)
    if(TARGET test_locale_core)
      add_dependencies(test_locale_core glutest glutest_noentry glutest_broken)
    endif()
  endfunction()
  cmake_language(DEFER CALL trv_locale_core_glutest)
endif()

# The private-use width map, installed without entries: a site adds its own.
configure_file(${CMAKE_SOURCE_DIR}/data/locale/pua.map ${TRV_PRODUCT_DIR}/roz/etc/pua.map COPYONLY)
