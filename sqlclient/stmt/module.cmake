# sqliseeds: writes the seed inputs of the SQLI stream's fuzzing harness with
# the stream's own writers (fuzz/make_corpus.sh runs it).
add_executable(sqliseeds ${CMAKE_SOURCE_DIR}/sqlclient/stmt/sqli_seeds_main.cpp)
target_link_libraries(sqliseeds PRIVATE trv)
