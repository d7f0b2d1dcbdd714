kel_fuzz(kel_fuzz_store_serve
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_serve_fuzz.cpp
  LIBS kel_host kel_platform kel_util kel_records kel_contract)
