# Our command-line tools. Each section builds one program into product/bin.

# regtool: seeds and shows the registry stand-in.
add_executable(regtool ${CMAKE_SOURCE_DIR}/tools/regtool_main.cpp)
target_link_libraries(regtool PRIVATE trv)

# gen_cvobjects: the code-set conversion objects installed in product/roz/cv9.
include(${CMAKE_SOURCE_DIR}/tools/gen_cvobjects/module.cmake)
# mkrestorepoint: makes restore points and their chunk files from a text
# description, and checks chunks after a restore (docs/restore-point-maker.md).
add_executable(mkrestorepoint
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/mkrestorepoint_main.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_desc.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_pages.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_files.cpp)
target_link_libraries(mkrestorepoint PRIVATE trv)
# mkmsgcat: the message catalogs of msg/en_us/04E4.
include(${CMAKE_SOURCE_DIR}/tools/mkmsgcat/module.cmake)
# gen_locales: the locale objects of roz/lc11.
include(${CMAKE_SOURCE_DIR}/tools/gen_locales/module.cmake)
# mkarchive: makes archive volumes, log backups and chunk files from a text
# description, and checks chunks against the archive (docs/archive-maker.md).
add_executable(mkarchive
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/mkarchive_main.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_archive.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkarchive/ma_spaces.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_desc.cpp
  ${CMAKE_SOURCE_DIR}/tools/mkrestorepoint/rp_pages.cpp)
target_link_libraries(mkarchive PRIVATE trv)
# testlisten: a stand-in for a running instance, for tests and the demo
# (docs/testlisten.md).
add_executable(testlisten ${CMAKE_SOURCE_DIR}/tools/testlisten/testlisten_main.cpp)
target_link_libraries(testlisten PRIVATE trv)
# Staged also as the server program the local pipe driver starts.
add_custom_command(TARGET testlisten POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:testlisten> ${TRV_PRODUCT_DIR}/lib/norvald.exe)
