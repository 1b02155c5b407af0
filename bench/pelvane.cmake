# The PDF tool: one page text to a saved sheet inside one process, and the whole Pelvane process
# on a page file (run in a private network namespace, so its syslog lines reach no network).
if(TARGET Pelvane)
  add_executable(pelvane_bench ${CMAKE_CURRENT_SOURCE_DIR}/pelvane_bench.cpp)
  target_link_libraries(pelvane_bench PRIVATE vqx_pdftool benchmark::benchmark)
  target_compile_definitions(pelvane_bench PRIVATE VQX_PELVANE="$<TARGET_FILE:Pelvane>"
                                                   VQX_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(pelvane_bench Pelvane)
endif()
