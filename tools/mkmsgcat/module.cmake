# mkmsgcat: the message catalog compiler, and the catalogs it makes from the
# text sources in data/msg/ into the message directory of the default
# language (msg/en_us/04E4). The range rows in data/msg/ranges.def feed both
# the compiler's check and the runtime's range tables. The locale library
# spells a message directory's code set in lower case (en_us\04e4); a link
# 04e4 -> 04E4 lets those candidates find the same files on case-sensitive
# file systems (docs/message-catalogs.md).
add_executable(mkmsgcat ${CMAKE_SOURCE_DIR}/tools/mkmsgcat/mkmsgcat_main.cpp)
set_target_properties(mkmsgcat PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

file(GLOB TRV_MSG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/msg/*.txt)
set(TRV_MSG_RANGES ${CMAKE_SOURCE_DIR}/data/msg/ranges.def)
set(TRV_MSG_CATALOG_DIR ${TRV_PRODUCT_DIR}/msg/en_us/04E4)
set(TRV_MSG_CATALOGS)
foreach(src ${TRV_MSG_SOURCES})
  get_filename_component(base ${src} NAME_WE)
  list(APPEND TRV_MSG_CATALOGS ${TRV_MSG_CATALOG_DIR}/${base}.qem)
endforeach()
add_custom_command(
  OUTPUT ${TRV_MSG_CATALOGS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TRV_MSG_CATALOG_DIR}
  COMMAND mkmsgcat ${TRV_MSG_RANGES} ${TRV_MSG_CATALOG_DIR} ${TRV_MSG_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E create_symlink 04E4 ${TRV_PRODUCT_DIR}/msg/en_us/04e4
  DEPENDS mkmsgcat ${TRV_MSG_RANGES} ${TRV_MSG_SOURCES}
  COMMENT "Compiling the message catalogs"
  VERBATIM)
add_custom_target(msg_catalogs ALL DEPENDS ${TRV_MSG_CATALOGS})
