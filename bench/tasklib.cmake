# Task library: the page parser's time per page over fixture pages (the PDF tool's build).
add_executable(tasklib_parser_bench ${CMAKE_CURRENT_SOURCE_DIR}/parser_bench.cpp)
target_link_libraries(tasklib_parser_bench PRIVATE vqx_tasklib benchmark::benchmark)
