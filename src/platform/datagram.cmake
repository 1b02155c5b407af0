# One UDP datagram to a named host.
add_library(vqx_datagram ${CMAKE_CURRENT_LIST_DIR}/datagram.cpp)
target_include_directories(vqx_datagram PUBLIC ${CMAKE_SOURCE_DIR}/src)
