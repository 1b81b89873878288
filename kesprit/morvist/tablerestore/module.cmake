# The engine's SQL tests read the rows the engine wrote back with SQLite
# itself; the test targets are made after the modules are read.
function(trv_mvu_sql_tests)
  foreach(t test_kesprit_morvist_tablerestore test_kesprit_morvist_logrestore)
    if(TARGET ${t})
      find_package(SQLite3 REQUIRED)
      target_link_libraries(${t} PRIVATE SQLite::SQLite3)
    endif()
  endforeach()
  # The checks too long for the suite, built beside its tests and run once
  # by scripts/stress (every program in <build>/stress), not by ctest.
  if(TARGET test_kesprit_morvist_tablerestore)
    add_executable(stress_sblob_real_limit ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/stress/sblob_real_limit.cpp)
    target_link_libraries(stress_sblob_real_limit PRIVATE trv_testsupport GTest::gtest_main SQLite::SQLite3)
    set_target_properties(stress_sblob_real_limit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stress)
  endif()
endfunction()
cmake_language(DEFER CALL trv_mvu_sql_tests)

# The command-file grammar: bison writes the parser into the build tree at
# build time (the generated files are not kept in the repository).
find_package(BISON 3.6 REQUIRED)
BISON_TARGET(mvu_parse ${CMAKE_CURRENT_LIST_DIR}/mvu_parse.y ${CMAKE_BINARY_DIR}/generated/mvu_parse_tab.cpp
             COMPILE_FLAGS "-Wall"
             VERBOSE REPORT_FILE ${CMAKE_BINARY_DIR}/generated/mvu_parse_tab.output)
target_sources(obj_kesprit_morvist_tablerestore PRIVATE ${BISON_mvu_parse_OUTPUTS})

# The rule texts of the grammar's state trace ("Reduce by"), made from the
# report bison writes beside the parser, so that they always match it.
add_executable(gen_mvu_rules ${CMAKE_SOURCE_DIR}/tools/gen_mvu_rules/gen_mvu_rules.cpp)
set_target_properties(gen_mvu_rules PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/mvu_parse_rules.cpp
  COMMAND gen_mvu_rules ${CMAKE_BINARY_DIR}/generated/mvu_parse_tab.output
          ${CMAKE_BINARY_DIR}/generated/mvu_parse_rules.cpp
  DEPENDS gen_mvu_rules ${BISON_mvu_parse_OUTPUTS}
  COMMENT "Making the command-file grammar's rule texts"
  VERBATIM)
target_sources(obj_kesprit_morvist_tablerestore PRIVATE ${CMAKE_BINARY_DIR}/generated/mvu_parse_rules.cpp)

# rowdictseeds: writes the seed inputs of the row dictionary harness from a
# dictionary built of stored rows (fuzz/make_corpus.sh runs it).
add_executable(rowdictseeds ${CMAKE_CURRENT_LIST_DIR}/rowdict_seeds_main.cpp)
target_link_libraries(rowdictseeds PRIVATE trv)

# The engine's entry points keep the source name the engine's messages give
# them (mvu_main); a name ending in _main is otherwise taken for a
# program's main() and left out of the library, so it is added here.
target_sources(obj_kesprit_morvist_tablerestore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mvu_main.cpp)
