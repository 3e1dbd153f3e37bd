// The entry of libquelt-host.so: the program's whole main for everything the
// program does not answer itself. Loaded by name, so the program needs none
// of the host's libraries for a short command.
#pragma once

extern "C" {
typedef int (*QueltHostMain)(int argc, char** argv);
int quelt_host_main(int argc, char** argv);
}

namespace quelt {

// In kHostLibrary (paths/program_library.h).
inline constexpr const char* kHostEntry = "quelt_host_main";

}  // namespace quelt
