# The DATE text formats. Their tests read the product's message catalogs
# (the day and month names) and locale objects (client locales with other
# names and eras), so the test target waits for both; it is made after the
# modules are read, hence the deferred call.
function(trv_genlib_tests)
  if(TARGET test_genlib)
    add_dependencies(test_genlib msg_catalogs locale_objects csregistry)
  endif()
endfunction()
cmake_language(DEFER CALL trv_genlib_tests)
