# Test fixtures of the CSM framework, kept out of the product's lib/: one
# source built as several module libraries (build/tests/csmtest/NAME.so),
# each exporting only csm_init.
if(TRV_TESTS)
  set(csmtest_kinds plain=1 passive=2 v4=3 failinit=4 state5=5 pending=6 ender=7 send4=8 noinit=9)
  set(csmtest_libs)
  foreach(pair ${csmtest_kinds})
    string(REPLACE "=" ";" kv ${pair})
    list(GET kv 0 kind)
    list(GET kv 1 num)
    add_library(csmtest_${kind} SHARED ${CMAKE_SOURCE_DIR}/asf/csm/tests/csmtest/csmtest_mod.cpp)
    target_compile_definitions(csmtest_${kind} PRIVATE CSMTEST_KIND=${num})
    set_target_properties(csmtest_${kind} PROPERTIES PREFIX "" NO_SONAME ON OUTPUT_NAME ${kind}
      CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${TRV_CSMTEST_DIR})
    list(APPEND csmtest_libs csmtest_${kind})
  endforeach()

  function(trv_asf_csm_fixtures)
    if(TARGET test_asf_csm)
      add_dependencies(test_asf_csm ${csmtest_libs} csmzip csmseal testlisten)
    endif()
  endfunction()
  cmake_language(DEFER CALL trv_asf_csm_fixtures)
endif()
