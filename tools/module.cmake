# Our command-line tools. Each section builds one program into product/bin.

# regtool: seeds and shows the registry stand-in.
add_executable(regtool ${CMAKE_SOURCE_DIR}/tools/regtool_main.cpp)
target_link_libraries(regtool PRIVATE trv)

# gen_locales: the locale objects of roz/lc11.
include(${CMAKE_SOURCE_DIR}/tools/gen_locales/module.cmake)
