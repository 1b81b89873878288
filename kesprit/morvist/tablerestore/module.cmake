# The engine's SQL tests read the rows the engine wrote back with SQLite
# itself; the test targets are made after the modules are read.
function(trv_mvu_sql_tests)
  foreach(t test_kesprit_morvist_tablerestore test_kesprit_morvist_logrestore)
    if(TARGET ${t})
      find_package(SQLite3 REQUIRED)
      target_link_libraries(${t} PRIVATE SQLite::SQLite3)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL trv_mvu_sql_tests)

# The command-file grammar: bison writes the parser into the build tree at
# build time (the generated files are not kept in the repository).
find_package(BISON 3.6 REQUIRED)
BISON_TARGET(mvu_parse ${CMAKE_CURRENT_LIST_DIR}/mvu_parse.y ${CMAKE_BINARY_DIR}/generated/mvu_parse_tab.cpp
             COMPILE_FLAGS "-Wall")
target_sources(obj_kesprit_morvist_tablerestore PRIVATE ${BISON_mvu_parse_OUTPUTS})
