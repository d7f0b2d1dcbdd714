find_package(nlohmann_json REQUIRED)

kel_bench(kel_bench_records_serialize
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_serialize_bench.cpp
  LIBS kel_records kel_contract kel_sample_records nlohmann_json::nlohmann_json)

kel_bench(kel_bench_records_utf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_utf_bench.cpp
  LIBS kel_records kel_contract)

kel_bench(kel_bench_records_member_index
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_member_index_bench.cpp
  LIBS kel_records kel_contract)
