find_package(PkgConfig REQUIRED)
pkg_check_modules(KEL_BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
kel_bench(kel_bench_host_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_store_bench.cpp
  LIBS kel_host kel_platform kel_util kel_records kel_contract PkgConfig::KEL_BENCH_SQLITE3)
