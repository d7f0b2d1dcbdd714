kel_fuzz(kel_fuzz_ustring SOURCES ustring_fuzz.cpp LIBS kel_util kel_records kel_contract)
