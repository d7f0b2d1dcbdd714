# The registration manager: a whole run over HTTPS beside bare libcurl, and
# reading slow nodes side by side. Needs the tests' fixture hosts.
if(TARGET kel-lic-server AND TARGET kel_manager_test_support)
  kel_bench(kel_bench_manager
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_bench.cpp
    LIBS kel_manager_test_support CURL::libcurl)
endif()
