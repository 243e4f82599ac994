// MPRIS2 on the session bus: the object /org/mpris/MediaPlayer2 with the root and the player
// interface, under the name org.mpris.MediaPlayer2.pellowin_radio, or with an instance suffix
// when another copy of the program holds it. A live stream has no track list, no position and
// no pause: Pause stops it.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/media_controls.h"

namespace pellowin {
namespace {

constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
// Clients find players by the prefix org.mpris.MediaPlayer2., so this name and the one
// on_name_lost() derives from it must keep it.
constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.pellowin_radio";
constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
constexpr const char* IDENTITY = "Pellowin Radio";
constexpr const char* DESKTOP_ENTRY = "net.pellowin.Radio";
constexpr const char* TRACK_ID = "/net/pellowin/Radio/Stream";  // the one stream, always the same
// Beside the installed program: bin/../share/icons/...
constexpr const char* ICON_FROM_PREFIX = "share/icons/hicolor/256x256/apps/net.pellowin.Radio.png";

// GDBus checks incoming calls against this before a handler runs: unlisted names, wrong argument
// types and writes to a read-only property are answered with an error. The handlers compare the
// same names as plain strings, so a name changed here must change there too.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The installed icon as a file:// address, when the program runs from an installation.
std::optional<std::string> installed_icon_url() {
  std::error_code failed;
  // Two parents up from the program lies the installation's prefix: /usr/bin/program gives /usr,
  // and the icon is looked for under /usr/share/icons. The link's target is an absolute path,
  // which g_filename_to_uri() requires.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return std::nullopt;
  const std::filesystem::path icon = program.parent_path().parent_path() / ICON_FROM_PREFIX;
  if (!std::filesystem::is_regular_file(icon, failed)) return std::nullopt;
  gchar* url = g_filename_to_uri(icon.c_str(), nullptr, nullptr);
  if (url == nullptr) return std::nullopt;
  std::string text(url);
  g_free(url);
  return text;
}

template <typename Object>
struct Unref {
  void operator()(Object* object) const { g_object_unref(object); }
};

}  // namespace

// What the D-Bus callbacks work on. GDBus holds the plain address of this object as user data, so
// it must not move while the objects are registered or the name is owned; MediaControls keeps it
// on the heap and moves the pointer alone.
struct MediaControls::State {
  MediaCommands commands;
  MediaState shown;
  // Looked up once, at construction; when empty, the metadata has no mpris:artUrl.
  std::optional<std::string> icon_url = installed_icon_url();
  std::unique_ptr<GDBusConnection, Unref<GDBusConnection>> connection;
  GDBusNodeInfo* node = nullptr;
  // In these three, 0 means not registered or not owned, so ~State() undoes just the steps that
  // open() completed.
  guint root_registration = 0;
  guint player_registration = 0;
  guint name_owner = 0;
  bool tried_instance_name = false;
  ~State();

  // Returns a new floating reference, which the GLib call that receives it takes over, so nothing
  // here unrefs it.
  GVariant* property(std::string_view interface, std::string_view name) const;
  GVariant* metadata() const;
  void announce(const MediaState& before) const;
  void own_name(const std::string& name);
};

namespace {

GVariant* string_list() { return g_variant_new_strv(nullptr, 0); }

// GDBus delivers calls through the main context that was the thread's default when open()
// registered the objects, hence on the window's thread. The empty reply fits every method, since
// none declares an out argument.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                    const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                    gpointer data) {
  const MediaCommands& commands = static_cast<MediaControls::State*>(data)->commands;
  const std::string_view name(method);
  // Answered first: a Quit must not leave its caller waiting for a window that is going.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string_view(interface) == ROOT_INTERFACE) {
    if (name == "Raise") commands.raise();
    if (name == "Quit") commands.quit();
    return;
  }
  if (name == "Play") commands.play();
  if (name == "Stop") commands.stop();
  if (name == "PlayPause") commands.toggle();
  // A live stream cannot pause: Pause stops it, and a stopped stream stays stopped.
  if (name == "Pause") commands.stop();
  // Next, Previous, Seek, SetPosition, OpenUri: nothing to go to, seek in or open.
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* name, GError**, gpointer data) {
  return static_cast<MediaControls::State*>(data)->property(interface, name);
}

// Volume and Rate are the writable properties, both of type d, which GDBus has checked by now, so
// reading a double is valid. Setting the rate is answered as a success without effect. `shown`
// keeps the old volume here: property reads and the change signal follow once the program passes
// the new one to show().
gboolean on_set_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* name, GVariant* value, GError**, gpointer data) {
  // The rate stays 1.0 whatever is asked.
  if (std::string_view(name) == "Volume") {
    static_cast<MediaControls::State*>(data)->commands.set_volume(g_variant_get_double(value));
  }
  return TRUE;
}

// Serves both interfaces, so the handlers tell them apart by the interface name they are given.
constexpr GDBusInterfaceVTable VTABLE{on_method_call, on_get_property, on_set_property, {}};

// Called when the bus refuses the name as well as when the name is taken away later. The first
// time, a name with the process id is tried: process 4242 asks for
// org.mpris.MediaPlayer2.pellowin_radio.instance4242.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto& state = *static_cast<MediaControls::State*>(data);
  if (state.tried_instance_name) return;  // the desktop then simply does not see the program
  // Without this, a refusal of the second name would lead to asking for it again and again.
  state.tried_instance_name = true;
  state.own_name(std::string(BUS_NAME) + ".instance" + std::to_string(::getpid()));
}

}  // namespace

// Builds the dictionary afresh from `shown`. The track id must be an object path, not a string.
// The quality label stands in the album field, which is why announce() reports a change of quality
// as a change of Metadata.
GVariant* MediaControls::State::metadata() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(TRACK_ID));
  g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(IDENTITY));
  g_variant_builder_add(&builder, "{sv}", "xesam:album",
                        g_variant_new_string(shown.quality.c_str()));
  if (icon_url) {
    g_variant_builder_add(&builder, "{sv}", "mpris:artUrl",
                          g_variant_new_string(icon_url->c_str()));
  }
  return g_variant_builder_end(&builder);
}

// Each value must have the type INTROSPECTION declares. The last return for each interface catches
// the names not compared before it: an empty string array for the root, a boolean for the player.
// A property added to the XML with another type needs its own line ahead of that.
GVariant* MediaControls::State::property(std::string_view interface, std::string_view name) const {
  if (interface == ROOT_INTERFACE) {
    if (name == "CanQuit" || name == "CanRaise") return g_variant_new_boolean(TRUE);
    if (name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "Identity") return g_variant_new_string(IDENTITY);
    if (name == "DesktopEntry") return g_variant_new_string(DESKTOP_ENTRY);
    return string_list();  // SupportedUriSchemes, SupportedMimeTypes: none
  }
  if (name == "PlaybackStatus") return g_variant_new_string(shown.playing ? "Playing" : "Stopped");
  if (name == "Metadata") return metadata();
  if (name == "Volume") return g_variant_new_double(shown.volume);
  if (name == "Position") return g_variant_new_int64(0);
  if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") {
    return g_variant_new_double(1.0);
  }
  // CanPause is true because a Pause call is accepted, although it stops the stream.
  const bool controllable = name == "CanPlay" || name == "CanPause" || name == "CanControl";
  return g_variant_new_boolean(controllable);  // not CanSeek, CanGoNext, CanGoPrevious
}

// Sends the new value of each field that differs between `before` and `shown`. Going from playing
// to stopped at an unchanged volume and quality sends PlaybackStatus "Stopped" alone.
void MediaControls::State::announce(const MediaState& before) const {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  const auto add = [&](const char* name) {
    g_variant_builder_add(&changed, "{sv}", name, property(PLAYER_INTERFACE, name));
  };
  if (before.playing != shown.playing) add("PlaybackStatus");
  if (before.quality != shown.quality) add("Metadata");
  if (before.volume != shown.volume) add("Volume");
  // The a{sv} in the format takes the builder itself and ends it, so `changed` needs no
  // g_variant_builder_end(). The empty list is for properties announced without their value. A
  // failure to send is ignored.
  g_dbus_connection_emit_signal(
      connection.get(), nullptr, OBJECT_PATH, "org.freedesktop.DBus.Properties",
      "PropertiesChanged", g_variant_new("(sa{sv}@as)", PLAYER_INTERFACE, &changed, string_list()),
      nullptr);
}

// Gives up the name held or asked for before, if any. With DO_NOT_QUEUE the bus refuses a name in
// use instead of queueing the request; the refusal comes back later, through the main context, as
// on_name_lost().
void MediaControls::State::own_name(const std::string& name) {
  if (name_owner != 0) g_bus_unown_name(name_owner);
  name_owner = g_bus_own_name_on_connection(connection.get(), name.c_str(),
                                            G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                            on_name_lost, this, nullptr);
}

// The callbacks hold this object's address, so the name and the registrations go first.
// `connection` is still there for that, since members are destroyed after this body. Also runs
// when open() fails halfway.
MediaControls::State::~State() {
  if (name_owner != 0) g_bus_unown_name(name_owner);
  if (player_registration != 0) {
    g_dbus_connection_unregister_object(connection.get(), player_registration);
  }
  if (root_registration != 0) {
    g_dbus_connection_unregister_object(connection.get(), root_registration);
  }
  if (node != nullptr) g_dbus_node_info_unref(node);
  // What is still queued for the bus goes out before the connection does.
  if (connection) g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
}

// The state is filled in before anything is registered, since property reads are answered from it,
// and the objects are registered before the name is requested, so a client that sees the name
// finds them. Success says nothing about the name, whose refusal arrives later.
std::expected<MediaControls, MediaControlsError> MediaControls::open(MediaCommands commands,
                                                                     const MediaState& state) {
  // Without one GIO would try to launch a bus of its own.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return std::unexpected(
        MediaControlsError{MediaControlsError::Kind::NoDesktop, "no session bus"});
  }
  auto controls = std::make_unique<State>();
  controls->commands = std::move(commands);
  controls->shown = state;
  GError* error = nullptr;
  controls->connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!controls->connection) {
    MediaControlsError failure{MediaControlsError::Kind::Failed,
                               std::string("cannot reach the session bus: ") + error->message};
    g_error_free(error);
    return std::unexpected(std::move(failure));
  }
  controls->node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  for (auto [interface, registration] :
       {std::pair{ROOT_INTERFACE, &controls->root_registration},
        std::pair{PLAYER_INTERFACE, &controls->player_registration}}) {
    *registration = g_dbus_connection_register_object(
        controls->connection.get(), OBJECT_PATH,
        g_dbus_node_info_lookup_interface(controls->node, interface), &VTABLE, controls.get(),
        nullptr, &error);
    // Returning destroys `controls`, which unregisters the root interface if the player's was the
    // one that failed. It also means that `error` is still null when the second registration
    // starts, as GLib requires.
    if (*registration == 0) {
      MediaControlsError failure{MediaControlsError::Kind::Failed,
                                 std::string("cannot offer the media controls: ") + error->message};
      g_error_free(error);
      return std::unexpected(std::move(failure));
    }
  }
  controls->own_name(BUS_NAME);
  return MediaControls(std::move(controls));
}

MediaControls::MediaControls(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The address GDBus holds stays valid, since the State itself does not move. A moved-from object
// has no State, and show() must not be called on it.
MediaControls::MediaControls(MediaControls&&) noexcept = default;
// The State held before is destroyed, which withdraws its controls from the bus.
MediaControls& MediaControls::operator=(MediaControls&&) noexcept = default;
MediaControls::~MediaControls() = default;

// An unchanged state sends no signal, so callers need not compare first.
void MediaControls::show(const MediaState& state) {
  if (state == state_->shown) return;
  // `shown` must change before announce() runs, which reads the new values from it through
  // property().
  const MediaState before = std::exchange(state_->shown, state);
  state_->announce(before);
}

}  // namespace pellowin
