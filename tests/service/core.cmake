vqx_add_test(service_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eventlog_test.cpp
  LIBS vqx_service)
