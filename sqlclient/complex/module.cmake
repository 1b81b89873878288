# collseeds: writes the seed inputs of the collection image harness from the
# tests' golden images (fuzz/make_corpus.sh runs it).
add_executable(collseeds ${CMAKE_SOURCE_DIR}/sqlclient/complex/coll_seeds_main.cpp)
