# TCP and UDP sockets with deadlines, and the stop signal that cuts the platform's waits short:
# part of the platform's Env (vqx_platform); the target stays for those that name it.
add_library(vqx_sockets INTERFACE)
target_link_libraries(vqx_sockets INTERFACE vqx_platform)
