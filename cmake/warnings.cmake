# Build flags of the project's own targets, as usage requirements rather than
# global options, so that a parent project embedding this one is not affected.
#
# kel_instrument: the sanitizers (KEL_SANITIZE) and, for fuzz builds, the
# coverage instrumentation that reaches into the library code.
add_library(kel_instrument INTERFACE)
if(KEL_SANITIZE)
  target_compile_options(kel_instrument INTERFACE
    -fsanitize=${KEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kel_instrument INTERFACE -fsanitize=${KEL_SANITIZE})
endif()
if(KEL_BUILD_FUZZ)
  target_compile_options(kel_instrument INTERFACE -fsanitize=fuzzer-no-link)
endif()

# kel_warnings: the warning set, plus the instrumentation above; every target
# of the project links it privately.
add_library(kel_warnings INTERFACE)
target_compile_options(kel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${KEL_WERROR}>:-Werror>)
target_link_libraries(kel_warnings INTERFACE kel_instrument)
