# pfseeds: writes the seed inputs of the connect-reply fuzzing harness with
# the connect-request encoders (fuzz/make_corpus.sh runs it).
add_executable(pfseeds ${CMAKE_SOURCE_DIR}/asf/pfslsqi/pf_seeds_main.cpp)
target_link_libraries(pfseeds PRIVATE trv)
