# Data files of the client runtime made at build time and installed into the
# product directory: the two error-to-SQLSTATE map files, in the message
# directory of the default language (msg/en_us/04E4), from their text source
# in data/sqlstate/. Also the settings probe that the runtime's tests run
# from copies placed below a product directory.
add_executable(gen_sqlstate_map ${CMAKE_SOURCE_DIR}/tools/gen_sqlstate_map/gen_sqlstate_map.cpp)
set_target_properties(gen_sqlstate_map PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(TRV_SQLSTATE_SOURCE ${CMAKE_SOURCE_DIR}/data/sqlstate/sqlstate.txt)
set(TRV_MSG_DEFAULT_DIR ${TRV_PRODUCT_DIR}/msg/en_us/04E4)
set(TRV_SQLSTATE_MAPS ${TRV_MSG_DEFAULT_DIR}/cvembmsg.pam ${TRV_MSG_DEFAULT_DIR}/vembmsg.pam)
add_custom_command(
  OUTPUT ${TRV_SQLSTATE_MAPS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TRV_MSG_DEFAULT_DIR}
  COMMAND gen_sqlstate_map ${TRV_SQLSTATE_SOURCE} ${TRV_MSG_DEFAULT_DIR}
  DEPENDS gen_sqlstate_map ${TRV_SQLSTATE_SOURCE}
  COMMENT "Making the error-to-SQLSTATE maps"
  VERBATIM)
add_custom_target(sqlstate_maps ALL DEPENDS ${TRV_SQLSTATE_MAPS})

if(TRV_TESTS)
  add_executable(rt_env_probe ${CMAKE_SOURCE_DIR}/sqlclient/core/tests/helpers/rt_env_probe_main.cpp)
  target_link_libraries(rt_env_probe PRIVATE trv)
  set_target_properties(rt_env_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
