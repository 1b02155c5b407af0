# The service's page inputs: serial decoder reader, paging-feed client, LAN / PDW / data-source
# inputs, the local feed server and the pages kept across a stop.
target_sources(vqx_service PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serialreader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pagehandoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keptpages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/laninputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedserver.cpp
)
target_link_libraries(vqx_service PUBLIC vqx_serial vqx_sockets)
