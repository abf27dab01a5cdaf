# The installed package: find_package(Kestrune) gives Kestrune::kestrune (and
# one Kestrune::<folder> per subsystem) with its MPI, FFTW and OpenMP usage
# requirements; kestrune.pc serves builds without CMake.
include(CMakePackageConfigHelpers)
set(KESTRUNE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrune)
install(EXPORT KestruneTargets NAMESPACE Kestrune:: DESTINATION ${KESTRUNE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KestruneConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfig.cmake
                              INSTALL_DESTINATION ${KESTRUNE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KestruneConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/KestruneConfigVersion.cmake
        DESTINATION ${KESTRUNE_CMAKE_DIR})

# pkg-config: the layers from the top down, so that a static link resolves.
set(_libs "")
list(REVERSE KESTRUNE_LAYERS)
foreach(t IN LISTS KESTRUNE_LAYERS)
  string(APPEND _libs " -l${t}")
endforeach()
set(KESTRUNE_PC_LIBS "${_libs}")
set(KESTRUNE_PC_OPENMP "${OpenMP_CXX_FLAGS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrune.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kestrune.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrune.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
