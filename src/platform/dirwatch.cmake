# Folder watch over inotify; batches are handed to the main-thread event loop.
add_library(vqx_dirwatch ${CMAKE_CURRENT_LIST_DIR}/dirwatch.cpp)
target_include_directories(vqx_dirwatch PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_dirwatch PUBLIC vqx_eventloop)
