find_package(PkgConfig REQUIRED)
pkg_check_modules(KEL_FUZZ_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
kel_fuzz(kel_fuzz_store_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_reader_fuzz.cpp
  LIBS kel_host kel_platform kel_util kel_records kel_contract PkgConfig::KEL_FUZZ_SQLITE3)
