# The printer: pages drawn as PDF with cairo, submitted to the default destination with libcups.
find_package(Cups REQUIRED)
pkg_check_modules(VQX_PRINTERDEPS REQUIRED IMPORTED_TARGET cairo cairo-pdf cairo-ft fontconfig freetype2)
add_library(vqx_printer
  ${CMAKE_CURRENT_LIST_DIR}/printer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer_cups.cpp)
target_include_directories(vqx_printer PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_printer PUBLIC vqx_jpeg PRIVATE Cups::Cups PkgConfig::VQX_PRINTERDEPS)
