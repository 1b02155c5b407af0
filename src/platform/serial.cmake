# The serial line of the paging decoder, over termios.
add_library(vqx_serial ${CMAKE_CURRENT_LIST_DIR}/serial.cpp)
target_include_directories(vqx_serial PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_serial PUBLIC vqx_sockets)
