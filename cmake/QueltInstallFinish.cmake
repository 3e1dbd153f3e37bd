# Run at the end of `cmake --install`: strips what an optimised build put
# down (the sanitizer build, Debug, keeps its symbols for its reports) and
# writes share/quelt/installed-files, the list `quelt uninstall --everything`
# removes. QUELT_PREFIX is where it went, QUELT_STRIP the binutils' strip,
# QUELT_CONFIG the build's configuration; CMAKE_INSTALL_MANIFEST_FILES what
# this install wrote so far.
set(programs bin/quelt bin/queltw lib/quelt/libquelt-host.so lib/quelt/libquelt-app.so)
if(NOT QUELT_CONFIG STREQUAL "Debug")
  foreach(program ${programs})
    if(EXISTS "${QUELT_PREFIX}/${program}" AND NOT IS_SYMLINK "${QUELT_PREFIX}/${program}")
      execute_process(COMMAND "${QUELT_STRIP}" --strip-unneeded "${QUELT_PREFIX}/${program}" COMMAND_ERROR_IS_FATAL ANY)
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
