# Our command-line tools. Each section builds one program into product/bin.

# regtool: seeds and shows the registry stand-in.
add_executable(regtool ${CMAKE_SOURCE_DIR}/tools/regtool_main.cpp)
target_link_libraries(regtool PRIVATE trv)
