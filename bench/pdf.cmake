# The PDF writer on a sheet-like page, against libharu on the same content (bench only).
find_library(VQX_HPDF_LIB hpdf)
find_path(VQX_HPDF_INCLUDE hpdf.h)
if(VQX_HPDF_LIB AND VQX_HPDF_INCLUDE)
  # libjpeg and zlib directly for the floor: the decode and deflate work of our document.
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  add_executable(pdf_bench ${CMAKE_CURRENT_LIST_DIR}/pdf_sheet.cpp)
  target_include_directories(pdf_bench PRIVATE ${VQX_HPDF_INCLUDE})
  target_link_libraries(pdf_bench PRIVATE vqx_pdf vqx_jpeg benchmark::benchmark ${VQX_HPDF_LIB} JPEG::JPEG
                                          ZLIB::ZLIB)
else()
  message(STATUS "libhpdf not found: pdf_bench not built")
endif()
