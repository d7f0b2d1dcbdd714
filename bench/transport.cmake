kel_bench(kel_bench_transport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_codec_bench.cpp
  LIBS kel_transport kel_records kel_contract)
