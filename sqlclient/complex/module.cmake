# collseeds: writes the seed inputs of the collection image harness from the
# tests' golden images (fuzz/make_corpus.sh runs it).
add_executable(collseeds ${CMAKE_SOURCE_DIR}/sqlclient/complex/coll_seeds_main.cpp)

# xa_tm: the transaction manager the XA tests run as a child process; the
# tests against the test server read rows back with SQLite itself.
function(trv_sqlclient_complex_tests)
  if(TARGET test_sqlclient_complex)
    add_executable(xa_tm ${CMAKE_SOURCE_DIR}/sqlclient/complex/tests/xa_tm_main.cpp)
    target_link_libraries(xa_tm PRIVATE trv)
    set_target_properties(xa_tm PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TRV_XA_TM_DIR})
    add_dependencies(test_sqlclient_complex xa_tm)
    find_package(SQLite3 REQUIRED)
    target_link_libraries(test_sqlclient_complex PRIVATE SQLite::SQLite3)
  endif()
endfunction()
cmake_language(DEFER CALL trv_sqlclient_complex_tests)
