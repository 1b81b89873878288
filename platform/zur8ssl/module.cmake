# The security toolkit the SSL layer loads at run time: product/lib/
# zur8ssl_64.so over the distribution's OpenSSL (none of the system's own
# library inside, only the 17 zur_ names exported), and mkkeystore, which
# makes the key stores and stash files it reads (docs/ssl.md).
find_package(OpenSSL REQUIRED)

add_library(zur8ssl SHARED ${CMAKE_SOURCE_DIR}/platform/zur8ssl/zur8ssl.cpp)
set_target_properties(zur8ssl PROPERTIES PREFIX "" OUTPUT_NAME zur8ssl_64 NO_SONAME ON
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${TRV_PRODUCT_DIR}/lib)
target_link_libraries(zur8ssl PRIVATE OpenSSL::SSL OpenSSL::Crypto)
target_link_options(zur8ssl PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/platform/zur8ssl/zur8ssl.map)
set_property(TARGET zur8ssl APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/zur8ssl/zur8ssl.map)

add_executable(mkkeystore ${CMAKE_SOURCE_DIR}/tools/mkkeystore/mkkeystore_main.cpp)
target_link_libraries(mkkeystore PRIVATE OpenSSL::Crypto)
