# Host C-library locales that the formatting tests and benchmarks compare
# the library's output with: made with the host's localedef into the build
# tree (never the product), read through LOCPATH=${TRV_HOST_LOCALE_DIR}
# before newlocale. Other tests and benchmarks reuse them: depend on the
# target host_locales and take the directory from TRV_HOST_LOCALE_DIR.
find_program(TRV_LOCALEDEF localedef)
if(NOT TRV_LOCALEDEF)
  message(FATAL_ERROR "localedef not found: scripts/deps installs the locales package")
endif()
set(TRV_HOST_LOCALES en_US.UTF-8 en_IN.UTF-8)
set(host_locale_outputs)
foreach(name ${TRV_HOST_LOCALES})
  string(REGEX REPLACE "\\..*$" "" source ${name})
  string(REGEX REPLACE "^[^.]*\\." "" charmap ${name})
  set(out ${TRV_HOST_LOCALE_DIR}/${name}/LC_NUMERIC)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TRV_HOST_LOCALE_DIR}
    # localedef exits non-zero on mere warnings; the locale is there all the same.
    COMMAND sh -c "\"$0\" -c -i $1 -f $2 \"$3\" || test -f \"$3/LC_NUMERIC\""
            ${TRV_LOCALEDEF} ${source} ${charmap} ${TRV_HOST_LOCALE_DIR}/${name}
    COMMENT "Making the host locale ${name} for comparisons"
    VERBATIM)
  list(APPEND host_locale_outputs ${out})
endforeach()
add_custom_target(host_locales ALL DEPENDS ${host_locale_outputs})

function(trv_locale_format_tests)
  if(TARGET test_locale_format)
    add_dependencies(test_locale_format host_locales)
  endif()
endfunction()
cmake_language(DEFER CALL trv_locale_format_tests)

# The calendar tests compare with ICU's calendars.
function(trv_locale_calendar_tests)
  if(TARGET test_locale_format)
    target_link_libraries(test_locale_format PRIVATE PkgConfig::GLUICU_ICU)
  endif()
endfunction()
cmake_language(DEFER CALL trv_locale_calendar_tests)
