# The value types' tests check the DECIMAL arithmetic against an exact
# reference built on GMP's integers (gmpxx); the test target is made after
# the modules are read, so the link is added once it exists.
find_library(TRV_GMP_LIB gmp)
find_library(TRV_GMPXX_LIB gmpxx)
function(trv_sqlclient_types_tests)
  if(TARGET test_sqlclient_types)
    if(NOT TRV_GMP_LIB OR NOT TRV_GMPXX_LIB)
      message(FATAL_ERROR "the value types' tests need GMP (libgmp-dev; scripts/deps installs it)")
    endif()
    target_link_libraries(test_sqlclient_types PRIVATE ${TRV_GMPXX_LIB} ${TRV_GMP_LIB})
    # The LIKE and MATCHES tests check random patterns against SQLite's own
    # LIKE and GLOB when it is there.
    find_library(TRV_TEST_SQLITE_LIB sqlite3)
    if(TRV_TEST_SQLITE_LIB)
      target_link_libraries(test_sqlclient_types PRIVATE ${TRV_TEST_SQLITE_LIB})
      target_compile_definitions(test_sqlclient_types PRIVATE TRV_TEST_SQLITE=1)
    endif()
    # The DATE text round trips visit boundary years and a sample of days in
    # every build; over every day from 0001-01-01 to 9999-12-31 they take
    # minutes under the sanitizers, so only a Release build registers the
    # full sweep, under its own label: ctest -L release_sweep.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      add_test(NAME DateTextRoundTrip.EveryDay
               COMMAND test_sqlclient_types --gtest_filter=DateTextRoundTrip.*)
      set_tests_properties(DateTextRoundTrip.EveryDay PROPERTIES
        ENVIRONMENT "DIZUROZAVOR=${TRV_PRODUCT_DIR};TRV_DATE_SWEEP=full"
        TIMEOUT 3600 LABELS release_sweep)
      # DAY, MONTH, YEAR and WEEKDAY of every day against <chrono>'s civil
      # calendar; other builds visit a sample of days.
      add_test(NAME ValueDates.EveryDay
               COMMAND test_sqlclient_types --gtest_filter=ValueDates.PartsAgainstCivilCalendar)
      set_tests_properties(ValueDates.EveryDay PROPERTIES
        ENVIRONMENT "DIZUROZAVOR=${TRV_PRODUCT_DIR};TRV_VALFN_SWEEP=full"
        TIMEOUT 3600 LABELS release_sweep)
    endif()
  endif()
endfunction()
cmake_language(DEFER CALL trv_sqlclient_types_tests)
