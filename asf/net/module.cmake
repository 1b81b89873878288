# Test toolkits for the SSL layer's loader tests (asf/net/tests/zurlib): one
# with all 17 entry points and one without zur_strerror, in build/zurlib.
if(TRV_TESTS)
  foreach(v full short)
    add_library(zurlib_${v} SHARED ${CMAKE_SOURCE_DIR}/asf/net/tests/zurlib/zurlib.cpp)
    set_target_properties(zurlib_${v} PROPERTIES PREFIX "" NO_SONAME ON
      CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${TRV_ZURLIB_DIR})
  endforeach()
  target_compile_definitions(zurlib_short PRIVATE ZURLIB_WITHOUT_STRERROR)
  # The SSL tests load these, the real toolkit and run mkkeystore.
  function(trv_ssl_test_deps)
    if(TARGET test_asf_net)
      add_dependencies(test_asf_net zurlib_full zurlib_short zur8ssl mkkeystore)
      # One test reads the certificates a server sends with a plain client.
      target_link_libraries(test_asf_net PRIVATE OpenSSL::SSL OpenSSL::Crypto)
    endif()
  endfunction()
  cmake_language(DEFER CALL trv_ssl_test_deps)
endif()
