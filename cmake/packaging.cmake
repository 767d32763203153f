# Install rules and the Debian package; included from the top-level CMakeLists.txt.
install(TARGETS pondrel RUNTIME DESTINATION bin)
# Installing and packaging take the build as it stands, so the package test
# never rebuilds under tests that are running; `make install` and `make deb` build first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(PONDREL_MAINTAINER "pondrel developers <pondrel@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

# The manual page and the changelog go out gzip'd, as Debian has them; -n
# keeps the archives the same from build to build. Building the tool makes
# them, so `make install` and `make deb` find them.
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/pondrel.1.gz ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/pondrel.1 > ${PROJECT_BINARY_DIR}/pondrel.1.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/pondrel.1 ${PROJECT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(pondrel_docs DEPENDS ${PROJECT_BINARY_DIR}/pondrel.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_dependencies(pondrel pondrel_docs)
install(FILES ${PROJECT_BINARY_DIR}/pondrel.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION share/doc/pondrel)

# A sanitized binary needs its runtime and a Windows one cannot run on Debian:
# neither build gets a package configuration, so cpack refuses there.
if(PONDREL_SANITIZE OR WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pondrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract damaged newc cpio archives")
# Kept to lines under 80 columns, as the Debian control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pondrel unpacks cpio archives in the SVR4 portable ASCII layout (newc)"
  "into the current directory. It finds each header by scanning for its"
  "signature, so it recovers what it can from broken firmware images,"
  "initramfs images and half-lost backups, and extracts archives placed"
  "one after another.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PONDREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (from dpkg-dev) works out the library dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
