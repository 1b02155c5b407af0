# Tests of the PDF tool's own code and of the built program.
vqx_add_test(pdftool_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettexts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpstub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS vqx_pdftool)

# The built program, run as a whole.
vqx_add_test(pdftool_cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelvane_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpstub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettest.cpp
  ${CMAKE_SOURCE_DIR}/tests/taskdb/dbfixture.cpp
  LIBS vqx_pdftool vqx_firebird)
target_include_directories(pdftool_cli_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/taskdb)
target_compile_definitions(pdftool_cli_tests PRIVATE VQX_PELVANE="$<TARGET_FILE:Pelvane>")
add_dependencies(pdftool_cli_tests Pelvane)
