#include "settings/side_files.h"

#include <unistd.h>

#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "settings/settings.h"

namespace quelt {

std::optional<std::string> side_file_read(std::string_view name) {
  ReadOutcome read = read_file(config_dir() / name);
  if (!read.bytes || !text::utf8_valid(*read.bytes)) return std::nullopt;
  std::string_view secret = text::trim(*read.bytes);
  if (secret.empty()) return std::nullopt;
  return std::string(secret);
}

std::optional<std::string> settings_read_oidc_secret() { return side_file_read(kOidcSecretFile); }
std::optional<std::string> settings_read_ldap_bind_password() { return side_file_read(kLdapBindPasswordFile); }
std::optional<std::string> settings_read_scim_token() { return side_file_read(kScimTokenFile); }

Result<void> side_file_write(std::string_view name, std::string_view secret) {
  auto lock = LockFile::acquire(settings_lock_path());
  if (!lock) return lock.error();
  AtomicWriteOptions options;
  options.mode = 0600;
  options.dir_mode = 0700;
  return write_file_atomic(config_dir() / name, secret, options);
}

void side_file_remove(std::string_view name) {
  auto lock = LockFile::acquire(settings_lock_path());
  ::unlink((config_dir() / name).c_str());
}

}  // namespace quelt
