# sqliseeds: writes the seed inputs of the SQLI stream's fuzzing harness with
# the stream's own writers (fuzz/make_corpus.sh runs it).
add_executable(sqliseeds ${CMAKE_SOURCE_DIR}/sqlclient/stmt/sqli_seeds_main.cpp)
target_link_libraries(sqliseeds PRIVATE trv)

# The tests against the test server read the rows back with SQLite itself;
# the test target is made after the modules are read.
function(trv_sqlclient_stmt_tests)
  if(TARGET test_sqlclient_stmt)
    find_package(SQLite3 REQUIRED)
    target_link_libraries(test_sqlclient_stmt PRIVATE SQLite::SQLite3)
  endif()
endfunction()
cmake_language(DEFER CALL trv_sqlclient_stmt_tests)
