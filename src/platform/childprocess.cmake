# Child programs started from an argument vector, with output capture and a real deadline.
add_library(vqx_childprocess ${CMAKE_CURRENT_LIST_DIR}/childprocess.cpp)
target_include_directories(vqx_childprocess PUBLIC ${CMAKE_SOURCE_DIR}/src)
