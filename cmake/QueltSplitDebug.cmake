# Run at install time for an optimised build: the installed program is
# stripped and its debug info kept apart in `.debug/` beside it, where gdb and
# the symbolizers find it through the program's debug link. QUELT_PROGRAM is
# the installed file; QUELT_OBJCOPY and QUELT_STRIP the binutils.
get_filename_component(dir "${QUELT_PROGRAM}" DIRECTORY)
get_filename_component(name "${QUELT_PROGRAM}" NAME)
set(debug "${dir}/.debug/${name}.debug")
file(MAKE_DIRECTORY "${dir}/.debug")
execute_process(COMMAND "${QUELT_OBJCOPY}" --only-keep-debug --compress-debug-sections "${QUELT_PROGRAM}" "${debug}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${QUELT_STRIP}" --strip-debug --strip-unneeded "${QUELT_PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
# The link names the file alone; gdb looks for it in .debug/ beside the program.
execute_process(COMMAND "${QUELT_OBJCOPY}" "--add-gnu-debuglink=${debug}" "${QUELT_PROGRAM}"
                COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Stripped: ${QUELT_PROGRAM} (debug info in ${debug})")
