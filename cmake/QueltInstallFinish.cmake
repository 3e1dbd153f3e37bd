# Run at the end of `cmake --install`: strips every program and library an
# optimised build put down (the sanitizer build, Debug, keeps its symbols for
# its reports, unless QUELT_INSTALL_STRIP=1 is in the environment, as the
# install's test sets) and writes share/quelt/installed-files, the list
# `quelt uninstall --everything` removes. QUELT_PREFIX is where it went,
# QUELT_STRIP the binutils' strip, QUELT_CONFIG the build's configuration;
# CMAKE_INSTALL_MANIFEST_FILES what this install wrote so far.
if(NOT QUELT_CONFIG STREQUAL "Debug" OR "$ENV{QUELT_INSTALL_STRIP}" STREQUAL "1")
  # Every ELF file of the manifest, whatever target made it: a library added
  # later is stripped without being named here.
  foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
    if(IS_SYMLINK "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND "${QUELT_STRIP}" --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endif()
set(list "${QUELT_PREFIX}/share/quelt/installed-files")
set(lines "")
foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
  file(RELATIVE_PATH relative "${QUELT_PREFIX}" "${file}")
  string(APPEND lines "${relative}\n")
endforeach()
# The link made by hand and the list itself belong to the install too.
string(APPEND lines "bin/quelt-host\nshare/quelt/installed-files\n")
file(WRITE "${list}" "${lines}")
message(STATUS "Installed files listed in: ${list}")
