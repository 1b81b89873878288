# Our directory storage manager behind the backup-services interface,
# loaded at run time by the archive reader's storage-manager driver and by
# mkarchive store: product/lib/xbsadir.so (the BSA entry points) and
# product/lib/xbsadwr.so (the same sources, also exporting the maker's
# dwr names).
foreach(lib xbsadir xbsadwr)
  add_library(${lib} SHARED ${CMAKE_SOURCE_DIR}/platform/xbsadir/xbsadir.cpp
    ${CMAKE_SOURCE_DIR}/platform/xbsadir/xbsadir_meta.cpp)
  set_target_properties(${lib} PROPERTIES PREFIX "" NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TRV_PRODUCT_DIR}/lib)
  target_link_options(${lib} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/platform/xbsadir/xbsadir.map)
  set_property(TARGET ${lib} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/xbsadir/xbsadir.map)
endforeach()
target_compile_definitions(xbsadwr PRIVATE XBSADIR_DWR)

# The tests that load the libraries need them built (the table restore's
# road test restores from the storage manager too).
function(trv_xbsadir_test_deps)
  foreach(t test_platform test_kesprit_morvist_archive test_kesprit_morvist_tablerestore)
    if(TARGET ${t})
      add_dependencies(${t} xbsadir xbsadwr)
    endif()
  endforeach()
  # The archive's storage-manager road test reads the restored rows back
  # with SQLite itself.
  if(TARGET test_kesprit_morvist_archive)
    find_package(SQLite3 REQUIRED)
    target_link_libraries(test_kesprit_morvist_archive PRIVATE SQLite::SQLite3)
  endif()
  # The metadata reader is also tested on its own.
  if(TARGET test_platform)
    target_sources(test_platform PRIVATE ${CMAKE_SOURCE_DIR}/platform/xbsadir/xbsadir_meta.cpp)
  endif()
endfunction()
cmake_language(DEFER CALL trv_xbsadir_test_deps)
