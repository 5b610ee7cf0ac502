# Read by cpack once for each generator, with CPACK_GENERATOR set to it.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The install lays the files out as a Debian package holds them.
  set(CPACK_CUSTOM_INSTALL_VARIABLES LATCHECK_DEBIAN_LAYOUT=ON)
endif()
