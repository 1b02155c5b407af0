# The serial line of the paging decoder, over termios: a face of the platform's Env
# (vqx_platform); the target stays for those that name it.
add_library(vqx_serial INTERFACE)
target_link_libraries(vqx_serial INTERFACE vqx_platform)
