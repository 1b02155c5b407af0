# The service module and its installation.
vqx_add_test(service_daemon_tests
  ${CMAKE_CURRENT_LIST_DIR}/servicetexts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serviceinstall_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servicemain_test.cpp
  LIBS vqx_service)
