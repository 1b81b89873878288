# Benchmarks: never run as tests. restore_bench_gen makes the restore point
# that bench/restore_bench.sh times trevask on.
add_executable(restore_bench_gen ${CMAKE_SOURCE_DIR}/bench/restore_bench_gen.cpp)
set_target_properties(restore_bench_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
