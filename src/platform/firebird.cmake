# The task database client over the Firebird client library (firebird-dev, libfbclient2; the
# embedded engine comes with firebird3.0-server-core).
find_library(VQX_FBCLIENT_LIB fbclient REQUIRED)
add_library(vqx_firebird ${CMAKE_CURRENT_LIST_DIR}/firebird.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firebird_connection.cpp ${CMAKE_CURRENT_LIST_DIR}/firebird_query.cpp)
target_include_directories(vqx_firebird PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_firebird PUBLIC vqx_platform PRIVATE ${VQX_FBCLIENT_LIB})
