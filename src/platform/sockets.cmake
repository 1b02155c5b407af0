# TCP and UDP sockets with deadlines, and the stop signal that cuts the platform's waits short.
add_library(vqx_sockets
  ${CMAKE_CURRENT_LIST_DIR}/stopsignal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sockets.cpp)
target_include_directories(vqx_sockets PUBLIC ${CMAKE_SOURCE_DIR}/src)
