#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/base64.h"
#include "base/shared_lib.h"
#include "platform/keyring.h"

namespace quelt {
namespace {

// libsecret, with GLib's GIO and GObject beneath it, opened at the first
// key asked for rather than linked: the app's window and the host would map
// them at every start for a key only a saved computer needs.
#define QUELT_SECRET_FUNCTIONS(X)            \
  X(secret_password_lookup_nonpageable_sync) \
  X(secret_password_store_sync)              \
  X(secret_password_free)                    \
  X(secret_service_get_sync)                 \
  X(secret_collection_for_alias_sync)        \
  X(g_dbus_proxy_get_object_path)            \
  X(g_object_unref)                          \
  X(g_io_error_quark)                        \
  X(g_error_free)

struct SecretLib {
  QUELT_SECRET_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

Result<const SecretLib*> secret_lib() {
  // GLib's and GIO's functions are found among the library's own dependencies.
  static const Result<const SecretLib*> opened =
      shared_lib_load<SecretLib>("libsecret-1.so.0", [](SecretLib& t, auto&& find) {
        QUELT_SECRET_FUNCTIONS(QUELT_SHARED_LIB_FIND)
        return true;
      });
  return opened;
}

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.quelt.DataKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Without an address GLib would try to launch a bus of its own.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime != '\0' && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

Error from(const SecretLib& lib, GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "no answer");
  if (error != nullptr) lib.g_error_free(error);
  return make_error(std::move(text));
}

// The object path of a keyring that already exists: the default one, else
// the login one. Never one made for us: a daemon without either would put up
// its "choose a password for the new keyring" prompt, which takes the
// keyboard from whatever the person is typing into.
Result<std::string> existing_collection(const SecretLib& lib) {
  GError* error = nullptr;
  SecretService* service = lib.secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) return from(lib, error, "the keyring didn't answer");
  Result<std::string> path = make_error(std::string(kKeyringNoneSetUp));
  for (const char* alias : {"default", "login"}) {
    SecretCollection* found =
        lib.secret_collection_for_alias_sync(service, alias, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error != nullptr) {
      path = from(lib, error, "the keyring didn't answer");
      break;
    }
    if (found == nullptr) continue;
    path = std::string(lib.g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(found)));
    lib.g_object_unref(found);
    break;
  }
  lib.g_object_unref(service);
  return path;
}

// The stored text is the key in base64url; anything else is no key of ours.
bool decode_into(const char* text, std::span<unsigned char, 32> out) {
  std::optional<std::string> raw = base64::decode_url(text);
  const bool ok = raw && raw->size() == out.size();
  if (ok) std::copy(raw->begin(), raw->end(), out.begin());
  if (raw) explicit_bzero(raw->data(), raw->size());
  return ok;
}

}  // namespace

Result<void> keyring_key(const std::string& application, const std::string& folder,
                         std::span<const unsigned char, 32> fresh, std::span<unsigned char, 32> out) {
  if (!has_session_bus()) return make_error("no session bus");
  auto opened = secret_lib();
  if (!opened) return opened.error();
  const SecretLib& lib = **opened;
  GError* error = nullptr;
  gchar* found = lib.secret_password_lookup_nonpageable_sync(key_schema(), nullptr, &error, "application",
                                                             application.c_str(), "folder", folder.c_str(), nullptr);
  if (error != nullptr) return from(lib, error, "the keyring didn't answer");
  if (found != nullptr) {
    const bool ok = decode_into(found, out);
    lib.secret_password_free(found);  // clears it
    if (!ok) return make_error("the keyring holds something else under this folder's key");
    return {};
  }
  // Asked once per process: none now is none for the process's life.
  static const Result<std::string> collection = existing_collection(lib);
  if (!collection) return collection.error();
  std::string text = base64::encode_url(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
  const std::string label = "Quelt viewer (" + folder + ")";
  const gboolean stored =
      lib.secret_password_store_sync(key_schema(), collection->c_str(), label.c_str(), text.c_str(), nullptr, &error,
                                     "application", application.c_str(), "folder", folder.c_str(), nullptr);
  explicit_bzero(text.data(), text.size());
  // A dismissed unlock prompt ends the call with nothing stored and, by
  // libsecret's version, no error or a cancelled one.
  const bool cancelled =
      !stored && (error == nullptr || (error->domain == lib.g_io_error_quark() && error->code == G_IO_ERROR_CANCELLED));
  if (cancelled) {
    if (error != nullptr) lib.g_error_free(error);
    return make_error(std::string(kKeyringCancelled));
  }
  if (!stored || error != nullptr) return from(lib, error, "the keyring didn't keep the key");
  std::copy(fresh.begin(), fresh.end(), out.begin());
  return {};
}

}  // namespace quelt
