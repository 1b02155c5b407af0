# The print system's default destination, through libcups.
find_package(Cups REQUIRED)
add_library(vqx_defaultprinter ${CMAKE_CURRENT_LIST_DIR}/defaultprinter.cpp)
target_include_directories(vqx_defaultprinter PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_defaultprinter PRIVATE Cups::Cups)
