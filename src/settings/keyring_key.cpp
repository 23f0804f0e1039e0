/*
 * Keeps the token's key as a Base64 item in the desktop keyring, using libsecret's blocking calls.
 * Reading and storing each build one deadline, open the service with a session, unlock what is
 * locked and then move the secret. The deadline's cancellable goes into each of those libsecret
 * calls, so the steps share one time budget. Errors from the calls become a reply that tells a
 * locked keyring from a failed service. The reachability test stands apart: it asks the bus itself
 * over a short-lived connection and opens no keyring.
 */
#include "settings/keyring_key.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "settings/base64.h"

namespace settings {
namespace {

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";
// The bus answers at once; the wait only guards against one that hangs.
constexpr int kBusCallTimeoutMs = 5000;

// Static, because callers receive a bare pointer that has to outlive the call. The entry with the
// null name ends the attribute list.
const SecretSchema* KeySchema() {
  static const SecretSchema schema = {
      "com.vantorix.Klipso.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// unique_ptr skips its deleter for a null pointer, so an Owned that holds nothing never reaches
// g_object_unref, which does not accept null.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// Used as a temporary in a call's arguments, the table lives until that whole expression ends,
// which is long enough for a synchronous call. The trailing null ends the name and value pairs.
std::unique_ptr<GHashTable, HashTableUnref> KeyAttributes() {
  return std::unique_ptr<GHashTable, HashTableUnref>(secret_attributes_build(
      KeySchema(), "application", "Klipso2Flickr", "purpose", "token key", nullptr));
}

// Cancels the calls that use it once the wait has passed: the keyring's unlock prompt waits for
// the user for as long as the user likes.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds wait)
      : m_cancellable(g_cancellable_new()), m_timer([this, wait] { CancelAfter(wait); }) {}
  // The flag is set under the mutex so that the timer cannot miss it between testing it and going
  // to sleep. The join comes before the unref because the timer may still be cancelling the
  // object.
  ~Deadline() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_wake.notify_one();
    m_timer.join();
    g_object_unref(m_cancellable);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* Get() const { return m_cancellable; }
  bool Passed() const { return g_cancellable_is_cancelled(m_cancellable) != FALSE; }

 private:
  void CancelAfter(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // Returns false only when the time ran out with m_finished still unset. Spurious wakeups go
    // back to waiting, and a flag set before the wait began ends it at once.
    if (!m_wake.wait_for(lock, wait, [this] { return m_finished; }))
      g_cancellable_cancel(m_cancellable);
  }

  GCancellable* m_cancellable;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_finished = false;
  // Declared last, so the cancellable, mutex, condition and flag exist before the thread that uses
  // them starts.
  std::thread m_timer;
};

// A call that the deadline cut short, or whose prompt the user dismissed, met a locked keyring;
// any other error is the service's.
KeyringReply Failure(GError* error, const Deadline& deadline) {
  // Takes over the error and frees it, so a caller must not use its pointer afterwards. A null
  // error is accepted and gets the stock detail text.
  KeyringReply reply;
  const bool cancelled =
      deadline.Passed() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  reply.answer = cancelled ? KeyringAnswer::Locked : KeyringAnswer::Failed;
  if (error) reply.detail = error->message;
  if (reply.detail.empty()) reply.detail = "no reason given";
  g_clear_error(&error);
  return reply;
}

Owned<SecretService> OpenService(const Deadline& deadline, GError** error) {
  return Owned<SecretService>(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.Get(), error));
}

// Asks the service to unlock the object, which shows the keyring's prompt. False when the user
// refused, the prompt could not be shown, or the deadline passed.
bool Unlock(SecretService* service, gpointer object, const Deadline& deadline) {
  GList* objects = g_list_prepend(nullptr, object);
  GList* unlocked = nullptr;
  GError* error = nullptr;
  const gint count =
      secret_service_unlock_sync(service, objects, deadline.Get(), &unlocked, &error);
  // Only the list's node is freed here, as the object still belongs to the caller. The unlocked
  // list holds references of its own, which are dropped with it.
  g_list_free(objects);
  g_list_free_full(unlocked, g_object_unref);
  g_clear_error(&error);
  return count > 0;
}

KeyringReply Answer(KeyringAnswer answer) {
  return {.answer = answer, .key = {}, .detail = {}};
}

// Calls a bus method that takes one name and returns one boolean. A failed call or a reply of
// another type gives nullopt, which keeps "no answer" apart from "no".
std::optional<bool> CallReturningBool(GDBusConnection* bus, const char* method) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  return value != FALSE;
}

// Whether the bus would start the service on the first call to it, as desktops set it up.
bool ServiceActivatable(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  // "&s" borrows each name from the reply's own memory, so the comparison has to happen before the
  // reply is released and no name is freed.
  while (!found && g_variant_iter_next(names, "&s", &name))
    found = std::string_view(name) == kSecretServiceName;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool SecretServiceReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address || std::string_view(address).starts_with("disabled:")) return false;
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // A connection of its own, not the process's shared one: this one is closed again at once.
  Owned<GDBusConnection> bus(
      g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr));
  if (!bus) return false;
  // A service that already owns the name settles it. Otherwise, a failed first call included, the
  // list of activatable names decides.
  const bool reachable =
      CallReturningBool(bus.get(), "NameHasOwner").value_or(false) || ServiceActivatable(bus.get());
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return reachable;
}

KeyringReply ReadKeyringKey(std::chrono::milliseconds promptWait) {
  // One budget for the whole read: with a wait of 60 seconds, 10 spent opening the service leave
  // 50 for the search, the prompt and the load together.
  const Deadline deadline(promptWait);
  GError* error = nullptr;
  const Owned<SecretService> service = OpenService(deadline, &error);
  if (!service) return Failure(error, deadline);
  GList* items = secret_service_search_sync(service.get(), KeySchema(), KeyAttributes().get(),
                                            SECRET_SEARCH_ALL, deadline.Get(), &error);
  if (error) return Failure(error, deadline);
  if (!items) return Answer(KeyringAnswer::Missing);
  // The first match is used, however many there are. It gets a reference of its own because
  // freeing the list drops the list's references.
  const Owned<SecretItem> item(SECRET_ITEM(g_object_ref(items->data)));
  g_list_free_full(items, g_object_unref);

  if (secret_item_get_locked(item.get()) && !Unlock(service.get(), item.get(), deadline))
    return Answer(KeyringAnswer::Locked);
  // The search asked for neither unlocking nor secrets, so the secret is loaded here, once the
  // item is unlocked.
  if (!secret_item_load_secret_sync(item.get(), deadline.Get(), &error))
    return Failure(error, deadline);
  SecretValue* value = secret_item_get_secret(item.get());
  if (!value)
    return {.answer = KeyringAnswer::Failed, .key = {}, .detail = "the item holds no secret"};
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  std::optional<std::string> key = Base64Decode(std::string_view(text, length));
  secret_value_unref(value);
  if (!key) return {.answer = KeyringAnswer::Failed, .key = {}, .detail = "the item holds no key"};
  return {.answer = KeyringAnswer::Done, .key = std::move(*key), .detail = {}};
}

KeyringReply StoreKeyringKey(std::string_view key, std::chrono::milliseconds promptWait) {
  const Deadline deadline(promptWait);
  GError* error = nullptr;
  const Owned<SecretService> service = OpenService(deadline, &error);
  if (!service) return Failure(error, deadline);
  // A locked keyring is unlocked first, so a refusal can be told from an error.
  const Owned<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.Get(), &error));
  if (error) return Failure(error, deadline);
  // No collection and no error means that there is no default collection to unlock; the store
  // below is still tried.
  if (collection && secret_collection_get_locked(collection.get()) &&
      !Unlock(service.get(), collection.get(), deadline))
    return Answer(KeyringAnswer::Locked);

  std::string text = Base64Encode(key);
  SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
  // The secret value has its own copy by now. Unlike a plain clear, which a compiler may drop for
  // a string about to die, sodium_memzero does wipe the text.
  sodium_memzero(text.data(), text.size());
  // An item already stored with the same attributes is updated, so storing again replaces the key
  // rather than adding a second one.
  const gboolean stored = secret_service_store_sync(
      service.get(), KeySchema(), KeyAttributes().get(), SECRET_COLLECTION_DEFAULT,
      kKeyringKeyLabel, value, deadline.Get(), &error);
  secret_value_unref(value);
  if (!stored) return Failure(error, deadline);
  return Answer(KeyringAnswer::Done);
}

}  // namespace settings
