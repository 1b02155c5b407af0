# HTTP GET over libcurl (map picture, update check): a face of the platform's Env
# (vqx_platform); the target stays for those that name it.
add_library(vqx_http INTERFACE)
target_link_libraries(vqx_http INTERFACE vqx_platform)
