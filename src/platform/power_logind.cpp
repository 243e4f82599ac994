// logind on the system bus: an "idle" inhibitor lock held while the radio plays (the machine may
// still be suspended by hand or by its lid), and PrepareForSleep(true) before it sleeps. The bus
// is reached asynchronously, so a machine without one costs the window nothing.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "platform/power.h"

namespace pellowin {
namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* WHO = "Pellowin Radio";
constexpr const char* WHY = "Playing the radio";

// An answer that came after the watch went: its operation was cancelled then.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

struct SleepWatch::State {
  std::function<void()> suspending;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;  // once reached
  guint subscription = 0;
  bool wanted = false;  // awake, as last asked
  bool asking = false;  // for a lock, not yet answered
  int lock = -1;        // the inhibitor lock's descriptor: closing it releases the lock
  ~State();

  void apply();
};

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  gboolean before_sleep = FALSE;
  g_variant_get(parameters, "(b)", &before_sleep);
  if (before_sleep) static_cast<SleepWatch::State*>(data)->suspending();
}

void on_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
  GUnixFDList* descriptors = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                    &descriptors, result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto& state = *static_cast<SleepWatch::State*>(data);
  state.asking = false;
  if (reply != nullptr) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (descriptors != nullptr) state.lock = g_unix_fd_list_get(descriptors, index, nullptr);
    g_variant_unref(reply);
  }
  // No logind, or it refused: the machine may sleep as it would without the program.
  if (error != nullptr) g_error_free(error);
  if (descriptors != nullptr) g_object_unref(descriptors);
  state.apply();  // the radio may have stopped meanwhile
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // Cancelled: the watch has gone. Otherwise no system bus: nothing to keep awake or to hear.
    g_error_free(error);
    return;
  }
  auto& state = *static_cast<SleepWatch::State*>(data);
  state.bus = bus;
  state.subscription = g_dbus_connection_signal_subscribe(
      bus, LOGIND, LOGIND_MANAGER, "PrepareForSleep", LOGIND_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, &state, nullptr);
  state.apply();
}

}  // namespace

void SleepWatch::State::apply() {
  if (!wanted && lock >= 0) {
    ::close(std::exchange(lock, -1));
    return;
  }
  if (!wanted || lock >= 0 || asking || bus == nullptr) return;
  asking = true;
  g_dbus_connection_call_with_unix_fd_list(bus, LOGIND, LOGIND_PATH, LOGIND_MANAGER, "Inhibit",
                                           g_variant_new("(ssss)", "idle", WHO, WHY, "block"),
                                           G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                           nullptr, cancellable, on_inhibited, this);
}

SleepWatch::State::~State() {
  g_cancellable_cancel(cancellable);
  if (lock >= 0) ::close(lock);
  if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (bus != nullptr) g_object_unref(bus);
  g_object_unref(cancellable);
}

SleepWatch::SleepWatch(std::function<void()> suspending) : state_(std::make_unique<State>()) {
  state_->suspending = std::move(suspending);
  g_bus_get(G_BUS_TYPE_SYSTEM, state_->cancellable, on_bus, state_.get());
}

SleepWatch::~SleepWatch() = default;

void SleepWatch::keep_awake(bool awake) {
  if (awake == state_->wanted) return;
  state_->wanted = awake;
  state_->apply();
}

}  // namespace pellowin
