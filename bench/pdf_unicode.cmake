# The PDF writer on a page of mixed-script text with embedded font subsets, against cairo (with
# pango laying the text out) on the same text (bench only).
pkg_check_modules(VQX_PANGOCAIRO IMPORTED_TARGET pangocairo)
if(VQX_PANGOCAIRO_FOUND)
  add_executable(pdf_unicode_bench ${CMAKE_CURRENT_LIST_DIR}/pdf_unicode.cpp)
  target_link_libraries(pdf_unicode_bench PRIVATE vqx_pdf benchmark::benchmark PkgConfig::VQX_PANGOCAIRO)
else()
  message(STATUS "pangocairo not found: pdf_unicode_bench not built")
endif()
