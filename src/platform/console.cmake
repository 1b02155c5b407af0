# The console of a command-line program: a face of the platform's Env (vqx_platform); the
# target stays for those that name it.
add_library(vqx_console INTERFACE)
target_link_libraries(vqx_console INTERFACE vqx_platform)
