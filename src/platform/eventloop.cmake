# The main-thread event loop (epoll with an eventfd task queue, timerfd timers and signalfd):
# a face of the platform's Env (vqx_platform); the target stays for those that name it.
add_library(vqx_eventloop INTERFACE)
target_link_libraries(vqx_eventloop INTERFACE vqx_platform)
