# The service module (start-up, main loop, stop, its own files), its installation as a system
# unit, and the program VQXSrvc.
target_sources(vqx_service PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/servicetexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serviceinstall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servicemain.cpp)
target_link_libraries(vqx_service PUBLIC vqx_tasklib vqx_common vqx_registry vqx_childprocess
                                         vqx_useraccount vqx_eventloop vqx_sockets
                                         vqx_printsheet)

add_executable(VQXSrvc ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(VQXSrvc PRIVATE vqx_service)
vqx_embed_version(VQXSrvc ${VQX_VERSION})
