# Our command-line tools. Each section builds one program into product/bin.

# regtool: seeds and shows the registry stand-in.
add_executable(regtool ${CMAKE_SOURCE_DIR}/tools/regtool_main.cpp)
target_link_libraries(regtool PRIVATE trv)

# gen_cvobjects: the code-set conversion objects installed in product/roz/cv9.
include(${CMAKE_SOURCE_DIR}/tools/gen_cvobjects/module.cmake)
