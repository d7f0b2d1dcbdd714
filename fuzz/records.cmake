kel_fuzz(kel_fuzz_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_fuzz.cpp
  LIBS kel_records
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/records)
