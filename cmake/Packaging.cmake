# CPack: the packages built from an install. A Windows build (the mingw
# toolchain) makes a ZIP; any other a .tar.gz and a Debian package.
# scripts/package.sh builds all three, and the MSI beside them.
set(LATCHECK_PACKAGE_MAINTAINER "latcheck developers <latcheck@example.org>" CACHE STRING
  "Maintainer of the packages, as 'Name <address>'")

set(CPACK_PACKAGE_NAME latcheck)
set(CPACK_PACKAGE_VENDOR "${LATCHECK_VENDOR}")
set(CPACK_PACKAGE_CONTACT ${LATCHECK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
A batch checker that tells a hardware test harness whether a system or
device has passed its PCI bus latency test: it counts the runs and the
failed runs of every required test in the latency log, appends its verdict
and copies the log to the result log. latseal seals, unseals, shows and
checks the requirements files the checker reads.]=])
set(CPACK_PACKAGE_FILE_NAME latcheck-${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# Settings that depend on the generator, read by cpack once for each.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackagingGenerator.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME latcheck-${PROJECT_VERSION}-windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME latcheck-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LATCHECK_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package's changelog, in the Debian form (cmake/Install.cmake). Its
  # date is SOURCE_DATE_EPOCH when set (scripts/package.sh sets it to the
  # time of the last commit), so that two builds of one commit give the same
  # bytes; else the time of the configure run.
  string(TIMESTAMP latcheck_release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in
    ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
endif()

include(CPack)
