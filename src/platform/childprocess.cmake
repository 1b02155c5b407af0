# Child programs started from an argument vector, with output capture and a real deadline: part
# of the platform's Env (vqx_platform); the target stays for those that name it.
add_library(vqx_childprocess INTERFACE)
target_link_libraries(vqx_childprocess INTERFACE vqx_platform)
