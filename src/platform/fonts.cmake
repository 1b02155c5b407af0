# Font service of the PDF writer: fontconfig lists the families, FreeType reads the faces.
pkg_check_modules(VQX_FONTDEPS REQUIRED IMPORTED_TARGET fontconfig freetype2)
add_library(vqx_fonts ${CMAKE_CURRENT_LIST_DIR}/fonts.cpp)
target_include_directories(vqx_fonts PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_fonts PRIVATE PkgConfig::VQX_FONTDEPS PUBLIC vqx_platform Threads::Threads)
