kel_fuzz(kel_fuzz_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/tests/records/utf_reference.cpp
  LIBS kel_records kel_contract)
# The reference converter belongs to the tests.
target_include_directories(kel_fuzz_records PRIVATE ${PROJECT_SOURCE_DIR}/tests)
