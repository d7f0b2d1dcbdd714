# Registering many network nodes through the test remote shell. A program of
# its own: it moves into a private mount namespace for its node names.
if(TARGET kel-lic-server AND TARGET kel_manager_test_support)
  kel_bench(kel_bench_fleet
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fleet_bench.cpp
    LIBS kel_manager_test_support)
  target_compile_definitions(kel_bench_fleet PRIVATE KEL_LIC_TOOL="$<TARGET_FILE:kel-lic>")
  add_dependencies(kel_bench_fleet kel-lic)
endif()
