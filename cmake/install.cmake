include(CMakePackageConfigHelpers)

install(TARGETS kellicextreg EXPORT kellicextregTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/kellicextreg DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(kel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kellicextreg)
install(EXPORT kellicextregTargets NAMESPACE kellicextreg:: DESTINATION ${kel_cmake_dir})
configure_package_config_file(cmake/kellicextregConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kellicextregConfig.cmake
  INSTALL_DESTINATION ${kel_cmake_dir})
# A 0.x minor release may break compatibility, as the SONAME says.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(kel_compatibility SameMinorVersion)
else()
  set(kel_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kellicextregConfigVersion.cmake
  COMPATIBILITY ${kel_compatibility})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kellicextregConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kellicextregConfigVersion.cmake
        DESTINATION ${kel_cmake_dir})

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH kel_pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
set(KEL_PC_PREFIX "\${pcfiledir}/${kel_pc_to_prefix}")
configure_file(cmake/kellicextreg.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kellicextreg.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kellicextreg.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
