# alseeds: writes the seed inputs of the hand-over fuzzing harness with the
# layer's own packing (fuzz/make_corpus.sh runs it).
add_executable(alseeds ${CMAKE_SOURCE_DIR}/asf/al/al_seeds_main.cpp)
target_link_libraries(alseeds PRIVATE trv)
