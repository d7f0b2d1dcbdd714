# Remote record reads through the test remote shell and through sshd.
if(NOT TARGET kel_test_support)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/bench_support)
endif()
kel_bench(kel_bench_remote_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_store_bench.cpp
  LIBS kel_host kel_platform kel_util kel_records kel_contract kel_test_support)
target_include_directories(kel_bench_remote_store PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(kel_bench_remote_store PRIVATE KEL_LIC_TOOL="$<TARGET_FILE:kel-lic>")
add_dependencies(kel_bench_remote_store kel-lic)
