vqx_add_test(service_inputs_tests
  ${CMAKE_CURRENT_LIST_DIR}/serialreader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedclient_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/laninputs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedserver_test.cpp
  LIBS vqx_service vqx_jpeg)
