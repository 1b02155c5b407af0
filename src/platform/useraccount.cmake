# Machine accounts and the service manager, for the service's installation: a face of the
# platform's Env (vqx_platform); the target stays for those that name it.
add_library(vqx_useraccount INTERFACE)
target_link_libraries(vqx_useraccount INTERFACE vqx_platform)
