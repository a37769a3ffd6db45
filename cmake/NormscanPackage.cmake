# The man page and the Debian package: the page from docs/normscan.1.in with
# the version and the lock-file path filled in, compressed with gzip -9n (no
# name or time stamp, so the same page gives the same bytes), and what a
# Debian package carries beside the files: a copyright file, a compressed
# changelog and the lintian overrides. Included from the top-level
# CMakeLists.txt after the targets are defined.

configure_file(${CMAKE_SOURCE_DIR}/docs/normscan.1.in ${CMAKE_BINARY_DIR}/normscan.1 @ONLY)
find_program(NORMSCAN_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/normscan.1.gz
  COMMAND ${NORMSCAN_GZIP} -9nkf ${CMAKE_BINARY_DIR}/normscan.1
  DEPENDS ${CMAKE_BINARY_DIR}/normscan.1 VERBATIM)

# The changelog's date is the build's (SOURCE_DATE_EPOCH when set).
string(TIMESTAMP normscan_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in
               ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${NORMSCAN_GZIP} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(normscan_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/normscan.1.gz
                                            ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)

install(FILES ${CMAKE_BINARY_DIR}/normscan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
              ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/normscan)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME normscan)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME normscan)
set(CPACK_PACKAGE_VENDOR "normscan developers")
set(CPACK_PACKAGE_CONTACT "normscan developers <dev@normscan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "most stable reference genes of qPCR and expression tables")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "normscan scores every gene of a table of expression values (RT-qPCR Ct
values, counts, intensities), or every combination of k genes, with
geNorm, NormFinder, BestKeeper and the comparative delta-Ct method, and
reports the best of them. It scores the combinations on every core, batch
by batch, in memory that does not grow with their number.
.
The package carries the normscan command, its manual page, and
libnormscan (shared and static) with its headers, CMake package and
pkg-config file.")
# Revision 1 of the upstream version: a package with its own Debian
# changelog (changelog.Debian.gz).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The shared library's shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(NORMSCAN_SHLIBDEPS dpkg-shlibdeps)
if(NORMSCAN_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libgomp1, libstdc++6 (>= 12)")
endif()
include(CPack)
