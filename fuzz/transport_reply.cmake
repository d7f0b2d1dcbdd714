kel_fuzz(kel_fuzz_reply_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_reply_fuzz.cpp
  LIBS kel_http_client kel_transport kel_inet kel_terminal kel_util kel_records kel_contract)
