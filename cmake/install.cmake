# Installation and the Debian package: the library (one static archive), its public headers,
# the programs, a CMake package (find_package(webdb) gives webdb::webdb) and webdb.pc.
include(CMakePackageConfigHelpers)

# The pkg-config modules of the Debian packages the library links; the CMake package and
# webdb.pc both name these, so an installed webdb links what the build linked.
set(WEBDB_PKGCONFIG_REQUIRES sqlite3 odbc libcurl simdjson)
# Debian packages that provide them (with their headers, for a static library's users).
set(WEBDB_DEB_DEPENDS libsqlite3-dev unixodbc-dev libcurl4-openssl-dev libsimdjson-dev pkg-config)

set(WEBDB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/webdb)

install(TARGETS webdb_lib EXPORT webdbTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/webdb DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT webdbTargets NAMESPACE webdb:: DESTINATION ${WEBDB_CMAKE_DIR})

list(JOIN WEBDB_PKGCONFIG_REQUIRES " " WEBDB_PKGCONFIG_MODULES)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/webdbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/webdbConfig.cmake INSTALL_DESTINATION ${WEBDB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/webdbConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/webdbConfig.cmake ${PROJECT_BINARY_DIR}/webdbConfigVersion.cmake
  DESTINATION ${WEBDB_CMAKE_DIR})

# webdb.pc finds its prefix from its own place, so an installed tree can be moved.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH WEBDB_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" WEBDB_PC_TO_PREFIX "${WEBDB_PC_TO_PREFIX}")
list(JOIN WEBDB_PKGCONFIG_REQUIRES ", " WEBDB_PC_REQUIRES)
configure_file(${PROJECT_SOURCE_DIR}/cmake/webdb.pc.in ${PROJECT_BINARY_DIR}/webdb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/webdb.pc DESTINATION ${pc_dir})

# Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME webdb)
set(CPACK_PACKAGE_VENDOR "webdb")
set(CPACK_PACKAGE_CONTACT "webdb maintainers <webdb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "database-access and remote-command layer: library, headers and the webdb programs")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
list(JOIN WEBDB_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The programs' shared libraries are added to Depends by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
