# The Debian package: `cpack -G DEB` in the build directory makes
# velquor-register-tool_<version>_<arch>.deb with the command in /usr/sbin and
# its man page. The runtime dependencies (the OpenSSL and libldap libraries,
# the C and C++ runtimes) come from dpkg-shlibdeps, so they name the packages
# that provide the libraries the binary was really linked against.
set(VELQUOR_PACKAGE_MAINTAINER "velquor-register-tool maintainers <root@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELQUOR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "records which server hosts the ZEK telemetry service in the Velquor directory")
set(CPACK_PACKAGE_DESCRIPTION
  "velquor-register-tool writes this server's LDAP DN into a container's
telemetry-server-info attribute (register), finds the telemetry server by
walking up the directory from this server's own object (search), and removes
the record and disables zek-telemetry.service (deregister).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
