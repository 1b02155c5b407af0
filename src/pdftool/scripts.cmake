# The browser-automation scripts the PDF tool writes for each task.
add_library(vqx_pdftool_scripts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scripts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scriptsfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outcome.cpp
)
target_include_directories(vqx_pdftool_scripts PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vqx_pdftool_scripts PUBLIC vqx_taskdb vqx_tasklib vqx_common)
