# collseeds: writes the seed inputs of the collection image harness from the
# tests' golden images (fuzz/make_corpus.sh runs it).
add_executable(collseeds ${CMAKE_SOURCE_DIR}/sqlclient/complex/coll_seeds_main.cpp)

# The round trip against the test server reads the stored images back with
# SQLite itself; the test target is made after the modules are read.
function(trv_sqlclient_complex_tests)
  if(TARGET test_sqlclient_complex)
    find_package(SQLite3 REQUIRED)
    target_link_libraries(test_sqlclient_complex PRIVATE SQLite::SQLite3)
  endif()
endfunction()
cmake_language(DEFER CALL trv_sqlclient_complex_tests)
