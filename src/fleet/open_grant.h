// The digest that names a viewer's open grant: the host and the account
// service see only it, never the secret the viewer holds.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

// The unpadded base64url SHA-256 of "quelt-open-grant-v1\n" and the viewer's
// grant secret: what an "open" command carries as its arg.
std::string fleet_open_grant_digest(std::string_view secret);

}  // namespace quelt
