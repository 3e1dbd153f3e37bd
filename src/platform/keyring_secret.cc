#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/base64.h"
#include "base/shared_lib.h"
#include "platform/keyring.h"

namespace quelt {
namespace {

// libsecret, with GLib's GIO and GObject beneath it, opened at the first
// key asked for rather than linked: the app's window and the host would map
// them at every start for a key only a saved computer needs.
#define QUELT_SECRET_FUNCTIONS(X)     \
  X(secret_service_search_sync)       \
  X(secret_attributes_build)          \
  X(secret_item_get_locked)           \
  X(secret_item_get_secret)           \
  X(secret_value_get)                 \
  X(secret_value_unref)               \
  X(secret_password_store_sync)       \
  X(secret_service_get_sync)          \
  X(secret_collection_for_alias_sync) \
  X(secret_collection_get_locked)     \
  X(secret_service_unlock_sync)       \
  X(g_list_append)                    \
  X(g_list_free)                      \
  X(g_dbus_proxy_get_object_path)     \
  X(g_hash_table_unref)               \
  X(g_list_free_full)                 \
  X(g_object_unref)                   \
  X(g_io_error_quark)                 \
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

// The library's own words stay out of what the person is told.
Error from(const SecretLib& lib, GError* error, std::string_view what) {
  if (error != nullptr) lib.g_error_free(error);
  return make_error(std::string(what));
}

bool was_cancelled(const SecretLib& lib, const GError* error) {
  return error == nullptr || (error->domain == lib.g_io_error_quark() && error->code == G_IO_ERROR_CANCELLED);
}

struct Service {
  const SecretLib& lib;
  SecretService* service = nullptr;
  ~Service() {
    if (service != nullptr) lib.g_object_unref(service);
  }
};

// The keyring that already exists: the default one, else the login one.
// Never one made for us: a daemon without either would put up its "choose
// a password for the new keyring" prompt, which takes the keyboard from
// whatever the person is typing into. The caller unrefs it.
Result<SecretCollection*> existing_collection(const SecretLib& lib, SecretService* service) {
  GError* error = nullptr;
  for (const char* alias : {"default", "login"}) {
    SecretCollection* found =
        lib.secret_collection_for_alias_sync(service, alias, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error != nullptr) return from(lib, error, "the keyring didn't answer");
    if (found != nullptr) return found;
  }
  return make_error(std::string(kKeyringNoneSetUp));
}

// The user's Secret Service, through libsecret opened at first use.
Result<std::unique_ptr<Service>> connect() {
  if (!has_session_bus()) return make_error("no session bus");
  auto opened = secret_lib();
  if (!opened) return opened.error();
  const SecretLib& lib = **opened;
  auto out = std::make_unique<Service>(Service{lib});
  GError* error = nullptr;
  out->service = lib.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (out->service == nullptr || error != nullptr) return from(lib, error, "the keyring didn't answer");
  return out;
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
  auto connected = connect();
  if (!connected) return connected.error();
  const SecretLib& lib = (*connected)->lib;
  SecretService* service = (*connected)->service;

  // Searched without unlocking: libsecret's lookups unlock a locked keyring
  // to search it, and its prompt takes the keyboard unasked.
  GError* error = nullptr;
  GHashTable* attributes =
      lib.secret_attributes_build(key_schema(), "application", application.c_str(), "folder", folder.c_str(), nullptr);
  GList* items = lib.secret_service_search_sync(
      service, key_schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  lib.g_hash_table_unref(attributes);
  if (error != nullptr) return from(lib, error, "the keyring didn't answer");
  bool locked = false, found = false, ours = false;
  for (GList* at = items; at != nullptr && !ours; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (lib.secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = lib.secret_item_get_secret(item);
    if (value == nullptr) continue;
    found = true;
    gsize length = 0;
    const gchar* text = lib.secret_value_get(value, &length);
    ours = text != nullptr && decode_into(std::string(text, length).c_str(), out);
    lib.secret_value_unref(value);  // clears it
  }
  lib.g_list_free_full(items, lib.g_object_unref);
  if (ours) return {};
  if (locked) return make_error(std::string(kKeyringLocked));
  if (found) return make_error("the keyring holds something else under this folder's key");

  auto collection = existing_collection(lib, service);
  if (!collection) return collection.error();
  const bool collection_locked = lib.secret_collection_get_locked(*collection);
  const std::string path = lib.g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(*collection));
  lib.g_object_unref(*collection);
  if (collection_locked) return make_error(std::string(kKeyringLocked));

  std::string text = base64::encode_url(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
  const std::string label = "Quelt viewer (" + folder + ")";
  const gboolean stored =
      lib.secret_password_store_sync(key_schema(), path.c_str(), label.c_str(), text.c_str(), nullptr, &error,
                                     "application", application.c_str(), "folder", folder.c_str(), nullptr);
  explicit_bzero(text.data(), text.size());
  // Locked since the look: a dismissed unlock prompt ends the call with
  // nothing stored and, by libsecret's version, no error or a cancelled one.
  if (!stored && was_cancelled(lib, error)) {
    if (error != nullptr) lib.g_error_free(error);
    return make_error(std::string(kKeyringCancelled));
  }
  if (!stored || error != nullptr) return from(lib, error, "the keyring didn't keep the key");
  std::copy(fresh.begin(), fresh.end(), out.begin());
  return {};
}

Result<void> keyring_unlock() {
  auto connected = connect();
  if (!connected) return connected.error();
  const SecretLib& lib = (*connected)->lib;
  auto collection = existing_collection(lib, (*connected)->service);
  if (!collection) return collection.error();
  if (!lib.secret_collection_get_locked(*collection)) {
    lib.g_object_unref(*collection);
    return {};
  }
  GList* objects = lib.g_list_append(nullptr, *collection);
  GList* unlocked = nullptr;
  GError* error = nullptr;
  const gint count = lib.secret_service_unlock_sync((*connected)->service, objects, nullptr, &unlocked, &error);
  lib.g_list_free(objects);
  if (unlocked != nullptr) lib.g_list_free_full(unlocked, lib.g_object_unref);
  lib.g_object_unref(*collection);
  if (count > 0 && error == nullptr) return {};
  if (was_cancelled(lib, error)) {
    if (error != nullptr) lib.g_error_free(error);
    return make_error(std::string(kKeyringCancelled));
  }
  return from(lib, error, "the keyring didn't unlock");
}

}  // namespace quelt
