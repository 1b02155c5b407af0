# JPEG decoding and encoding over libjpeg.
find_package(JPEG REQUIRED)
add_library(vqx_jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg.cpp)
target_include_directories(vqx_jpeg PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_jpeg PRIVATE JPEG::JPEG)
