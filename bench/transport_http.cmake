# The HTTP client against kel-lic-server over HTTPS, beside bare libcurl.
if(TARGET kel-lic-server)
  if(NOT TARGET kel_test_support)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench_support)
  endif()
  kel_bench(kel_bench_transport_http
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_http_bench.cpp
    LIBS kel_http_client kel_transport kel_inet kel_terminal kel_util kel_records kel_contract kel_test_support CURL::libcurl)
endif()
