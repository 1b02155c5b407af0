# Tests of the PDF tool's own code and of the built program.
vqx_add_test(pdftool_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettexts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheettest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpstub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_test.cpp
  LIBS vqx_pdftool)
