# Our communication support modules, staged in product/lib: csmzip over
# zlib and csmseal over libcrypto. Each exports only csm_init; one library
# serves both sides of a connection.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
foreach(mod csmzip csmseal)
  add_library(${mod} SHARED ${CMAKE_SOURCE_DIR}/platform/csm/${mod}.cpp)
  set_target_properties(${mod} PROPERTIES PREFIX "" NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${TRV_PRODUCT_DIR}/lib)
endforeach()
target_link_libraries(csmzip PRIVATE ZLIB::ZLIB)
target_link_libraries(csmseal PRIVATE OpenSSL::Crypto)

# The demo installation's CSM configuration and the shared secret its
# csmseal entries name (a demo secret: an installation makes its own).
configure_file(${CMAKE_SOURCE_DIR}/data/csm/concsm.cfg.in ${TRV_PRODUCT_DIR}/etc/concsm.cfg @ONLY)
if(NOT EXISTS ${TRV_PRODUCT_DIR}/etc/csmseal.secret)
  string(RANDOM LENGTH 48 trv_csm_secret)
  file(WRITE ${TRV_PRODUCT_DIR}/etc/csmseal.secret "${trv_csm_secret}\n")
endif()
