# The running service: page latency and the record day, each on the built programs inside a
# private network with a private print server (figures printed; run by scripts/bench, not by ctest).
if(TARGET vqx_testsupport AND TARGET VQXSrvc AND TARGET Pelvane)
  find_package(Cups REQUIRED)
  add_executable(service_bench
    ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp
    ${CMAKE_SOURCE_DIR}/tests/tasklib/printsheet_helpers.cpp)
  target_include_directories(service_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  target_link_libraries(service_bench PRIVATE vqx_testsupport vqx_jpeg vqx_service Cups::Cups)
  target_compile_definitions(service_bench PRIVATE
    VQX_SRVC_PROGRAM="$<TARGET_FILE:VQXSrvc>" VQX_PELVANE_PROGRAM="$<TARGET_FILE:Pelvane>"
    VQX_BUILD_DIR="${CMAKE_BINARY_DIR}" VQX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VQX_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(service_bench VQXSrvc Pelvane)
endif()
