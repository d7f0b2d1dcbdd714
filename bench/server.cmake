# Needs the server binary and the process harness of the tests.
if(TARGET kel-lic-server)
  if(NOT TARGET kel_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench_support)
  endif()
  kel_bench(kel_bench_server
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_load_bench.cpp
    LIBS kel_test_support kel_transport kel_records kel_contract)
endif()

if(TARGET kel_server_core)
  find_package(OpenSSL REQUIRED)
  kel_bench(kel_bench_server_signing
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_signing_bench.cpp
    LIBS kel_server_core OpenSSL::Crypto)
endif()

if(TARGET kel-lic-server)
  pkg_check_modules(KEL_BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  kel_bench(kel_bench_server_db
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_db_bench.cpp
    LIBS kel_test_support kel_transport kel_records PkgConfig::KEL_BENCH_SQLITE3)
endif()
