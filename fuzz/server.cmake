# The server's request handling, fed arbitrary bodies. The handler library
# needs no HTTP, so it is built here even when the server itself is not.
if(NOT TARGET kel_server_core)
  add_subdirectory(${PROJECT_SOURCE_DIR}/server/core ${CMAKE_BINARY_DIR}/server_core)
endif()
kel_fuzz(kel_fuzz_server_handler SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_handler_fuzz.cpp LIBS kel_server_core)
