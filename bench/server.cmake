# Needs the server binary and the process harness of the tests.
if(TARGET kel-lic-server)
  if(NOT TARGET kel_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench_support)
  endif()
  kel_bench(kel_bench_server
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_load_bench.cpp
    LIBS kel_test_support kel_transport kel_records kel_contract)
endif()
