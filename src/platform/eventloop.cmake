# The main-thread event loop: epoll with an eventfd task queue, timerfd timers and signalfd.
add_library(vqx_eventloop ${CMAKE_CURRENT_LIST_DIR}/eventloop.cpp)
target_include_directories(vqx_eventloop PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_eventloop PUBLIC Threads::Threads)
