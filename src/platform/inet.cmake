# The inet layer: the only code that sees libcurl.
find_package(CURL REQUIRED GLOBAL)
kel_area(kel_inet
  ${CMAKE_CURRENT_LIST_DIR}/inet_curl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inet_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inet_url.cpp
)
target_link_libraries(kel_inet PRIVATE CURL::libcurl)

# Questions on the controlling terminal, for the default prompts.
kel_area(kel_terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_prompt.cpp)
