# The PDF tool's own code (settings file, sheet texts, the PDF task sheet, update check, program
# entry and task processing) as a library, and the program Pelvane built from it. The script
# writers come from vqx_pdftool_scripts (scripts.cmake, included after this part).
add_library(vqx_pdftool
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program.cpp
)
target_include_directories(vqx_pdftool PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_pdftool PUBLIC vqx_taskdb vqx_tasklib vqx_pdf vqx_common vqx_http vqx_console
                                         vqx_pdftool_scripts)

# The program carries no version section: its version is the fixed text it was written with.
add_executable(Pelvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Pelvane PRIVATE vqx_pdftool)
