vqx_add_test(service_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eventlog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dirmonitor_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelvaneruns_test.cpp
  LIBS vqx_service)

vqx_add_test(platform_eventloop_tests
  ${CMAKE_CURRENT_LIST_DIR}/eventloop_test.cpp
  LIBS vqx_eventloop)

# The run list of six million lines takes the sanitizer build about two minutes on a loaded
# machine (its own limits are on the start and the page, not on the whole).
vqx_add_test(service_dispatcher_tests
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/tasklib/printsheet_helpers.cpp
  LIBS vqx_service vqx_printsheet vqx_printer
  TIMEOUT 400)
