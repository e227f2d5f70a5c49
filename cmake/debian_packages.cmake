# Debian packages built by CPack from the install components (TESSALINE_DEBIAN_PACKAGES=ON, a
# build for the /usr prefix; scripts/build_packages.sh makes them):
#
#   libtessaline5        runtime    the client library, libtessaline.so.5
#   libtessaline-ipc5    ipc_runtime the IPC library, libtessaline_ipc.so.5
#   libtessaline-dev     development headers, the .so links, CMake package, pkg-config file
#   tessaline-tools      tools      tsl-ccservice and tslctl, man pages, completion, systemd units
#
# Each package carries its copyright file and changelog. Dependencies on other Debian packages
# come from dpkg-shlibdeps; between these packages they are exact versions. The libraries'
# packages say what they provide (shlibs) so that other packages' dependencies are computed too.
set(TESSALINE_DEB_PACKAGES
    runtime libtessaline5
    ipc_runtime libtessaline-ipc5
    development libtessaline-dev
    tools tessaline-tools)

set(changelog ${CMAKE_BINARY_DIR}/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${changelog} @ONLY)
execute_process(COMMAND gzip -9 -n -c ${changelog} OUTPUT_FILE ${changelog}.gz
    RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "cannot compress the Debian changelog")
endif()
set(components "")
while(TESSALINE_DEB_PACKAGES)
    list(POP_FRONT TESSALINE_DEB_PACKAGES component package)
    list(APPEND components ${component})
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${COMPONENT}_FILE_NAME DEB-DEFAULT)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VENDOR "The Tessaline developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Tessaline developers <developers@tessaline.example>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_SET_DESTDIR ON)  # files made at install time name /usr, not the staging folder
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds these packages' own libraries where the build made them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/ipc ${CMAKE_BINARY_DIR}/tessaline)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # for the packages that hold libraries
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The loader's cache is refreshed by dpkg's ldconfig trigger; the libraries' maintainer scripts
# do nothing (CPack would make ones that call ldconfig themselves).
foreach(component runtime ipc_runtime)
    string(TOUPPER ${component} COMPONENT)
    set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
        ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
        ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
endforeach()
# The tools' package makes the group whose members administer the machine's service.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/tools/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(version "${PROJECT_VERSION}")
# The client library loads SQLite when it first opens a registry database, not through an ELF
# dependency, so dpkg-shlibdeps cannot see it: named here (3.8.7 brought the 64-bit bind calls).
set(sqlite_dependency "libsqlite3-0 (>= 3.8.7)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libtessaline-ipc5 (= ${version}), ${sqlite_dependency}")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Tessaline anti-virus client interface library
The client interface library of the Tessaline desktop anti-virus product: the
product's records and persistent objects, the client of its control-centre
service, notification plumbing and the environment services every process of
the product shares.")
set(CPACK_DEBIAN_IPC_RUNTIME_DESCRIPTION "Tessaline IPC library
Named servers on local stream sockets and connections that move an exact
number of bytes within a time-out, with a trust check of the peer. The
Tessaline client library talks to its control-centre service through it.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtessaline5 (= ${version}), libtessaline-ipc5 (= ${version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Tessaline anti-virus client interface library (development files)
The public headers of the Tessaline client library and of its IPC library,
the CMake package (find_package(Tessaline)) and the pkg-config file
(pkg-config tessaline). Programs need a C++20 compiler.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The tools hold the client library statically, and with it its run-time load of SQLite.
# adduser: its postinst makes the system group tessaline.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "libtessaline-ipc5 (= ${version}), ${sqlite_dependency}, adduser")
# The scans run on the engine's daemon, started by the service itself (clamd), and updates check
# new bases with the engine's scanner (clamscan); without them the service says the engine is
# missing and scans nothing.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "clamav-daemon, clamav")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Tessaline reference control-centre service and its command line
tsl-ccservice answers every request of the Tessaline service protocol on an
emulated machine: it keeps settings, scans files on an engine of its own
(clamd) with parallel workers at low priority, updates the engine's bases,
runs scheduled scans, and keeps reports and a quarantine of files.
It comes with systemd units for the user's and the system's manager, with
socket activation. tslctl is its command line, with bash completion.")
include(CPack)
