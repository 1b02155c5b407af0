# Tests of the browser-automation scripts: the builders and writers, and a run of the written
# scripts in a real browser against a local stand-in of the incident web system.
vqx_add_test(pdftool_scripts_tests
  ${CMAKE_CURRENT_LIST_DIR}/scripts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripts_testutil.cpp
  ${CMAKE_SOURCE_DIR}/tests/taskdb/dbfixture.cpp
  LIBS vqx_pdftool_scripts vqx_childprocess vqx_firebird)
target_include_directories(pdftool_scripts_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/taskdb)

vqx_add_test(pdftool_scripts_browser_tests
  ${CMAKE_CURRENT_LIST_DIR}/scripts_browser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripts_testutil.cpp
  LIBS vqx_pdftool_scripts vqx_childprocess)
target_compile_definitions(pdftool_scripts_browser_tests PRIVATE
  VQX_BROWSER_HARNESS="${CMAKE_CURRENT_LIST_DIR}/browser/harness.js"
  VQX_NODE_MODULES="${CMAKE_SOURCE_DIR}/tests/node_modules")
