# The console of a command-line program.
add_library(vqx_console ${CMAKE_CURRENT_LIST_DIR}/console.cpp)
target_include_directories(vqx_console PUBLIC ${CMAKE_SOURCE_DIR}/src)
