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
