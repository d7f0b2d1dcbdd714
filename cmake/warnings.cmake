# Warning and sanitizer flags shared by every target of the project.
add_library(kel_warnings INTERFACE)
target_compile_options(kel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${KEL_WERROR}>:-Werror>)

if(KEL_SANITIZE)
  add_compile_options(-fsanitize=${KEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KEL_SANITIZE})
endif()

# Coverage instrumentation for the fuzz targets reaches into the library code.
if(KEL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
