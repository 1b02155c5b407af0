# One UDP datagram to a named host: a face of the platform's Env (vqx_platform); the target
# stays for those that name it.
add_library(vqx_datagram INTERFACE)
target_link_libraries(vqx_datagram INTERFACE vqx_platform)
