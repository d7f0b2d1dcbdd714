kel_fuzz(kel_fuzz_symbol_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_codec_fuzz.cpp LIBS kel_transport kel_records kel_contract)
