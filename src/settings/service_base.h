// Where the rendezvous and cloud service lives: the built-in base, the
// variable that replaces it, and the owner's `relay` setting.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// The service's host name, as help texts and status lines name it.
inline constexpr std::string_view kServiceHost = "quelt.example.net";
// The built-in service base; QUELT_BASE and the `relay` setting replace it.
inline constexpr std::string_view kServiceBaseDefault = "https://quelt.example.net";

// The update service's base: QUELT_BASE when its text is UTF-8, else the
// built-in base; no setting counts.
std::string update_base_url();

// QUELT_BASE when present (the built-in base when its text isn't UTF-8),
// else the `relay` setting as stored, else the built-in base. Read anew on
// every call; nothing is trimmed or checked.
std::string service_base_url();

}  // namespace quelt
