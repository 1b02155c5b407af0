# Folder watch over inotify, batches handed to the main-thread event loop: a face of the
# platform's Env (vqx_platform); the target stays for those that name it.
add_library(vqx_dirwatch INTERFACE)
target_link_libraries(vqx_dirwatch INTERFACE vqx_platform)
