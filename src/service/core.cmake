# The service's core: settings file, event log and status datagram, folder watch, page dispatcher
# and the list of its PDF tool runs.
target_sources(vqx_service PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/eventlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dirmonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pelvaneruns.cpp
)
target_link_libraries(vqx_service PUBLIC vqx_tasklib vqx_common vqx_platform vqx_eventloop vqx_dirwatch)
target_link_libraries(vqx_service PRIVATE vqx_datagram vqx_printsheet)
