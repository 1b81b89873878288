# The trevask program, built into the product's bin/. Its build information
# (version, number, host, OS, date) is fixed here when the build is
# configured.
add_executable(trevask ${CMAKE_SOURCE_DIR}/kesprit/morvist/trevask_main.cpp)
target_link_libraries(trevask PRIVATE trv)

set(TRV_BUILD_NUMBER "1" CACHE STRING "Build number shown by trevask -version")
cmake_host_system_information(RESULT trv_build_host QUERY HOSTNAME)
string(TIMESTAMP trv_build_date "%Y-%m-%d" UTC)
set_source_files_properties(${CMAKE_SOURCE_DIR}/kesprit/morvist/arc_startup.cpp PROPERTIES
  COMPILE_DEFINITIONS "TRV_BUILD_NUMBER=\"${TRV_BUILD_NUMBER}\";TRV_BUILD_HOST=\"${trv_build_host}\";TRV_BUILD_OS=\"${CMAKE_SYSTEM_NAME}\";TRV_BUILD_DATE=\"${trv_build_date}\"")

# The morvist program: the archive reader's command line.
add_executable(morvist ${CMAKE_SOURCE_DIR}/kesprit/morvist/morvist_main.cpp)
target_link_libraries(morvist PRIVATE trv)

# The default engine configuration that morvist reads without -C.
configure_file(${CMAKE_SOURCE_DIR}/kesprit/morvist/etc/mv_config.std ${TRV_PRODUCT_DIR}/etc/mv_config.std COPYONLY)
