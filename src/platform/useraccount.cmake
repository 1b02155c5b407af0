# Machine accounts and the service manager, for the service's installation.
add_library(vqx_useraccount ${CMAKE_CURRENT_LIST_DIR}/useraccount.cpp)
target_include_directories(vqx_useraccount PUBLIC ${CMAKE_SOURCE_DIR}/src)
