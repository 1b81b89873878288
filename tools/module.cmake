# Our command-line tools. Each section builds one program into product/bin.

# regtool: seeds and shows the registry stand-in.
add_executable(regtool ${CMAKE_SOURCE_DIR}/tools/regtool_main.cpp)
target_link_libraries(regtool PRIVATE trv)

# gen_cvobjects: the code-set conversion objects installed in product/roz/cv9.
include(${CMAKE_SOURCE_DIR}/tools/gen_cvobjects/module.cmake)
# mkrestorepoint: makes restore points and their chunk files from a text
# description, and checks chunks after a restore (docs/restore-point-maker.md).
add_executable(mkrestorepoint
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/mkrestorepoint_main.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_desc.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_pages.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_files.cpp)
target_link_libraries(mkrestorepoint PRIVATE trv)
# mkmsgcat: the message catalogs of msg/en_us/04E4.
include(${CMAKE_SOURCE_DIR}/tools/mkmsgcat/module.cmake)
# gen_locales: the locale objects of roz/lc11.
include(${CMAKE_SOURCE_DIR}/tools/gen_locales/module.cmake)
# mkarchive: makes archive volumes, log backups and chunk files from a text
# description, and checks chunks against the archive (docs/archive-maker.md).
add_executable(mkarchive
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/mkarchive_main.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_archive.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_spaces.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_logs.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_rows.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_store.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_compress.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_alter.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_lo.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_table_records.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_desc.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_pages.cpp)
target_link_libraries(mkarchive PRIVATE trv)
# testlisten: the SQL test server, a stand-in for a running instance, for
# tests and the demo (docs/testlisten.md). Its core, tlserver, runs the
# statements on SQLite, which links into testlisten, its tests and
# fuzz_testlisten only, never into libtrv.
find_package(SQLite3)
if(NOT SQLite3_FOUND)
  message(FATAL_ERROR "SQLite 3 is needed for the test server: install libsqlite3-dev (scripts/deps does)")
endif()
file(GLOB tlserver_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/testlisten/*.cpp)
list(FILTER tlserver_srcs EXCLUDE REGEX "_main\\.cpp$")
add_library(tlserver STATIC ${tlserver_srcs})
target_link_libraries(tlserver PUBLIC trv SQLite::SQLite3)
add_executable(testlisten ${CMAKE_SOURCE_DIR}/tools/testlisten/testlisten_main.cpp)
target_link_libraries(testlisten PRIVATE tlserver)
# Staged also as the server program the local pipe driver starts.
add_custom_command(TARGET testlisten POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testlisten> ${TRV_PRODUCT_DIR}/lib/norvald.exe)
# trvsql: a small SQL client through the client runtime's public entries
# (docs/trvsql.md); the demo makes its databases with it.
add_executable(trvsql ${CMAKE_SOURCE_DIR}/tools/trvsql/trvsql_main.cpp)
target_link_libraries(trvsql PRIVATE trv)
# tlseeds: writes the test server's fuzzing seeds from the golden requests,
# and the FETCH harness's from replies its core serves.
add_executable(tlseeds ${CMAKE_SOURCE_DIR}/tools/testlisten/tl_seeds_main.cpp)
target_link_libraries(tlseeds PRIVATE tlserver)
# The tools' test programs, each built only where its label is wanted
# (TRV_TEST_MODULES, as for the modules' tests: the ThreadSanitizer build
# names tools_testlisten alone).
if(TRV_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()
if(TRV_TESTS AND (NOT TRV_TEST_MODULES OR "tools_testlisten" IN_LIST TRV_TEST_MODULES))
  file(GLOB tlserver_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/testlisten/tests/*.cpp)
  add_executable(test_tools_testlisten ${tlserver_tests} ${CMAKE_SOURCE_DIR}/testsupport/trv_test.cpp
                 ${CMAKE_SOURCE_DIR}/testsupport/loopback_peer.cpp ${CMAKE_SOURCE_DIR}/testsupport/loopback_client.cpp)
  set_target_properties(test_tools_testlisten PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(test_tools_testlisten PRIVATE tlserver trv_paths GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(test_tools_testlisten testlisten)
  trv_register_tests(test_tools_testlisten tools_testlisten)
endif()
# The tests of mkarchive's table-aware log records and of the workload
# generator (they run the built mkarchive).
if(TRV_TESTS AND (NOT TRV_TEST_MODULES OR "tools_mkarchive" IN_LIST TRV_TEST_MODULES))
  file(GLOB mkarchive_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/mkarchive/tests/*.cpp)
  add_executable(test_tools_mkarchive ${mkarchive_tests} ${CMAKE_SOURCE_DIR}/testsupport/trv_test.cpp)
  set_target_properties(test_tools_mkarchive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(test_tools_mkarchive PRIVATE trv trv_workload trv_paths GTest::gtest GTest::gtest_main)
  add_dependencies(test_tools_mkarchive mkarchive mkworkload)
  trv_register_tests(test_tools_mkarchive tools_mkarchive)
endif()
# The tests of trvsql: the built program against the built test server.
if(TRV_TESTS AND (NOT TRV_TEST_MODULES OR "tools_trvsql" IN_LIST TRV_TEST_MODULES))
  add_executable(test_tools_trvsql ${CMAKE_SOURCE_DIR}/tools/trvsql/tests/trvsql_test.cpp
                 ${CMAKE_SOURCE_DIR}/testsupport/trv_test.cpp)
  set_target_properties(test_tools_trvsql PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(test_tools_trvsql PRIVATE trv trv_paths SQLite::SQLite3 GTest::gtest GTest::gtest_main)
  add_dependencies(test_tools_trvsql trvsql testlisten)
  trv_register_tests(test_tools_trvsql tools_trvsql)
endif()
