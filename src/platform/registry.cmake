# The key/value store standing in for the system registry.
add_library(vqx_registry ${CMAKE_CURRENT_LIST_DIR}/registry.cpp)
target_include_directories(vqx_registry PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_registry PUBLIC vqx_platform)
