# libnormscan: the library call (study/) and everything below it, with the
# text renderers and the report, as one shared and one static library with
# the public headers of include/normscan/, a CMake package and a pkg-config
# file. Made from the objects of the layer libraries, so the library and the
# binary run the very same code. Included from the top-level CMakeLists.txt
# after the layer libraries are defined.

set(normscan_library_layers base numeric table combinations service results wells engine genorm
    normfinder bestkeeper deltact device measures cluster combined study render report)
set(normscan_library_objects "")
foreach(layer ${normscan_library_layers})
  list(APPEND normscan_library_objects $<TARGET_OBJECTS:normscan_${layer}>)
endforeach()

add_library(normscan_shared SHARED ${normscan_library_objects})
add_library(normscan_static STATIC ${normscan_library_objects})
foreach(target normscan_shared normscan_static)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME normscan)
endforeach()
# A static library's users link what it needs themselves.
target_link_libraries(normscan_shared PRIVATE OpenMP::OpenMP_CXX PkgConfig::EXPAT PkgConfig::LIBZIP
  OpenSSL::Crypto)
target_link_libraries(normscan_static INTERFACE OpenMP::OpenMP_CXX
  "$<BUILD_INTERFACE:PkgConfig::EXPAT;PkgConfig::LIBZIP;OpenSSL::Crypto>"
  "$<INSTALL_INTERFACE:expat;zip;crypto>")
set_target_properties(normscan_shared PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
  EXPORT_NAME normscan)
set_target_properties(normscan_static PROPERTIES EXPORT_NAME normscan_static)

install(TARGETS normscan_shared normscan_static EXPORT normscanTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/normscan DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")

include(CMakePackageConfigHelpers)
set(normscan_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/normscan)
install(EXPORT normscanTargets NAMESPACE normscan:: DESTINATION ${normscan_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/normscanConfig.cmake.in
  ${CMAKE_BINARY_DIR}/normscanConfig.cmake INSTALL_DESTINATION ${normscan_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/normscanConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/normscanConfig.cmake ${CMAKE_BINARY_DIR}/normscanConfigVersion.cmake
        DESTINATION ${normscan_cmake_dir})

# pkg-config: the shared library; --static adds what the static one needs.
set(normscan_openmp_flags "${OpenMP_CXX_FLAGS}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/normscan.pc.in ${CMAKE_BINARY_DIR}/normscan.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/normscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
