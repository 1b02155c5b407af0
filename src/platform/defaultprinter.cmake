# The print system's default destination, through libcups.
find_package(Cups REQUIRED)
add_library(vqx_defaultprinter ${CMAKE_CURRENT_LIST_DIR}/defaultprinter.cpp)
target_include_directories(vqx_defaultprinter PUBLIC ${CMAKE_SOURCE_DIR}/src)
# libcups is opened on first use (lazylib.h): its headers only at build time.
target_include_directories(vqx_defaultprinter PRIVATE $<TARGET_PROPERTY:Cups::Cups,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(vqx_defaultprinter PRIVATE vqx_platform ${CMAKE_DL_LIBS})
