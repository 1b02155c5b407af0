# HTTP GET over libcurl (map picture, update check).
find_package(CURL REQUIRED)
add_library(vqx_http ${CMAKE_CURRENT_LIST_DIR}/http.cpp)
target_include_directories(vqx_http PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_http PRIVATE CURL::libcurl)
