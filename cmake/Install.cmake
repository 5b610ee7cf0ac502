# What `cmake --install` puts where. On Linux and the like: the programs in
# bin, their manual pages in share/man/man1, the README, the licence, the
# documents and the example kit in share/doc/latcheck. On Windows everything
# sits in one folder, as the ZIP unpacks it and the MSI installs it: the
# programs at the top, the README and the licence (LICENSE.txt) beside them,
# docs\ with the documents and the manual pages as HTML, and examples\; all
# text with CR LF line ends.
include(GNUInstallDirs)

# The manual pages and documents come with the sources when they are there;
# the README links the documents as docs/NAME, so they keep that folder.
file(GLOB latcheck_manual_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.1)
file(GLOB latcheck_documents CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
file(GLOB latcheck_example_kit CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*)

if(WIN32)
  set(latcheck_bin_dir .)
  set(latcheck_doc_dir .)
else()
  set(latcheck_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(latcheck_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS latcheck latseal RUNTIME DESTINATION ${latcheck_bin_dir})

# Installs the text files `files` into `destination`; on Windows as copies
# with CR LF line ends, made at configure time in the build directory.
function(latcheck_install_text destination)
  set(files ${ARGN})
  if(WIN32)
    set(converted)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
      if(relative MATCHES "^\\.\\./")
        file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${file})
      endif()
      set(copy ${CMAKE_BINARY_DIR}/crlf/${relative})
      file(READ ${file} text)
      string(REPLACE "\r\n" "\n" text "${text}")
      string(REPLACE "\n" "\r\n" text "${text}")
      file(WRITE ${copy} "${text}")
      list(APPEND converted ${copy})
    endforeach()
    set(files ${converted})
  endif()
  install(FILES ${files} DESTINATION ${destination})
endfunction()

latcheck_install_text(${latcheck_doc_dir} ${CMAKE_SOURCE_DIR}/README.md)
if(WIN32)
  # Named so that a double click opens it.
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence_text)
  file(WRITE ${CMAKE_BINARY_DIR}/licence/LICENSE.txt "${licence_text}")
  latcheck_install_text(. ${CMAKE_BINARY_DIR}/licence/LICENSE.txt)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${latcheck_doc_dir})
endif()
if(latcheck_documents)
  latcheck_install_text(${latcheck_doc_dir}/docs ${latcheck_documents})
endif()
latcheck_install_text(${latcheck_doc_dir}/examples ${latcheck_example_kit})
if(latcheck_manual_pages AND NOT WIN32)
  install(FILES ${latcheck_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Windows has no reader of manual pages: its own pages, written for Windows
# (its paths, commands, message boxes and installer) and linked to each
# other, come as HTML beside the documents (docs\latcheck.html), made at
# configure time with mandoc from docs/windows.
file(GLOB latcheck_windows_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/windows/*.1)
if(WIN32)
  set(latcheck_manual_pages ${latcheck_windows_pages})
endif()
if(latcheck_manual_pages AND WIN32)
  find_program(LATCHECK_MANDOC mandoc)
  if(NOT LATCHECK_MANDOC)
    message(FATAL_ERROR "mandoc is needed to make the manual pages as HTML "
      "(Debian: apt-get install mandoc)")
  endif()
  set(html_pages)
  foreach(page IN LISTS latcheck_manual_pages)
    get_filename_component(name ${page} NAME_WE)
    set(html ${CMAKE_BINARY_DIR}/html/${name}.html)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/html)
    execute_process(COMMAND ${LATCHECK_MANDOC} -Thtml ${page}
      OUTPUT_FILE ${html} RESULT_VARIABLE mandoc_status)
    if(NOT mandoc_status EQUAL 0)
      message(FATAL_ERROR "mandoc -Thtml ${page} failed: ${mandoc_status}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
    list(APPEND html_pages ${html})
  endforeach()
  latcheck_install_text(docs ${html_pages})
endif()

# The Debian package's own layout, when its packaging asks for it: manual
# pages compressed, the copyright file and the changelog in the Debian form
# (made by cmake/Packaging.cmake), and the check's trust store, the folder
# LATCHECK_TRUST_DIR (/etc/latcheck/trusted), empty.
if(NOT WIN32)
  install(CODE "
    if(LATCHECK_DEBIAN_LAYOUT)
      set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      file(GLOB pages \"\${root}/${CMAKE_INSTALL_MANDIR}/man1/*.1\")
      foreach(page IN LISTS pages)
        execute_process(COMMAND gzip -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
      file(COPY_FILE \"${CMAKE_SOURCE_DIR}/cmake/debian/copyright\"
        \"\${root}/${CMAKE_INSTALL_DOCDIR}/copyright\")
      # The copyright file names the licence, whose text Debian ships once.
      file(REMOVE \"\${root}/${CMAKE_INSTALL_DOCDIR}/LICENSE\")
      execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/debian/changelog\"
        OUTPUT_FILE \"\${root}/${CMAKE_INSTALL_DOCDIR}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)
      # The check's trust store, empty: the administrator puts the keys in.
      # Root's (as every entry of the package), writable by root alone, as
      # the folder of the programs is.
      if(NOT \"${LATCHECK_TRUST_DIR}\" STREQUAL \"\")
        set(store \"\$ENV{DESTDIR}${LATCHECK_TRUST_DIR}\")
        file(MAKE_DIRECTORY \"\${store}\")
        get_filename_component(parent \"\${store}\" DIRECTORY)
        file(CHMOD \"\${parent}\" \"\${store}\" DIRECTORY_PERMISSIONS
          OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      endif()
    endif()
  ")
endif()
