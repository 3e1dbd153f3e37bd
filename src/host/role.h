// Process-wide role flags, set at most once by the entry point before any
// thread that reads them exists; readers treat them as constants.
#pragma once

namespace quelt {

// This process is the sign-in host, started when nobody is signed in.
bool signin_host();
// Capture and input attach to the current input desktop before each attempt.
bool follow_input_desktop();

void set_signin_host();
void set_follow_input_desktop();

}  // namespace quelt
