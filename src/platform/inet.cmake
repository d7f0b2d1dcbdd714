# The inet layer: the only code that sees libcurl.
find_package(CURL REQUIRED GLOBAL)
kel_area(kel_inet
  inet_curl.cpp
  inet_errors.cpp
  inet_url.cpp
)
target_link_libraries(kel_inet PRIVATE CURL::libcurl)

# Questions on the controlling terminal, for the default prompts.
kel_area(kel_terminal terminal_prompt.cpp)
