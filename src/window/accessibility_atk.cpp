// The AT-SPI2 bridge: each published item becomes an AtkObject, which at-spi2-atk exports on the
// accessibility bus. Everything GLib runs on the window's thread, where the window's loop runs
// GLib's default main context (platform/main_context.h) before each serve().
#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "window/accessibility.h"

namespace pellowin {
namespace {

constexpr const char* TOOLKIT_NAME = "Pellowin ImGui";
constexpr const char* TOOLKIT_VERSION = "1";

// What one exported object knows. It is allocated and freed with the GObject rather than with the
// bridge, so it stays readable while a client still holds a reference to the object.
struct NodeState {
  AccessibleNode node;                           // as last published
  std::optional<std::string> edited;             // an entry's text as edited since then
  std::vector<AtkObject*> children;              // the bridge holds their references
  AccessibilityBridge::State* bridge = nullptr;  // none once the item is gone
};

}  // namespace

// The exported objects and what the service asked of them, owned by the window's thread.
struct AccessibilityBridge::State {
  // Kept apart from `objects`: it has no item id, so publish() never replaces or retires it.
  AtkObject* root = nullptr;  // the application, parent of the frames
  // Keyed by item id, with one reference held per object. This is how an item keeps the same
  // object from frame to frame.
  std::map<std::string, AtkObject*> objects;
  // Filled by request() while GLib dispatches the service's calls, emptied by serve().
  std::vector<AddressedRequest> requests;
  // The window's origin as of the last publish(), which get_extents() adds for screen coordinates.
  int window_x = 0;
  int window_y = 0;
  bool started = false;  // at-spi2-atk runs
  ~State();
};

namespace {

// GObject types: one per set of interfaces a role needs.
struct PellowinAccessible {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type, and the derived structs below rely on the same layout.
  AtkObject parent_instance;
  NodeState* state;
};
struct PellowinAccessibleClass {
  AtkObjectClass parent_class;
};
struct PellowinButton {
  PellowinAccessible parent_instance;
};
struct PellowinButtonClass {
  PellowinAccessibleClass parent_class;
};
struct PellowinSlider {
  PellowinAccessible parent_instance;
};
struct PellowinSliderClass {
  PellowinAccessibleClass parent_class;
};
struct PellowinEntry {
  PellowinAccessible parent_instance;
};
struct PellowinEntryClass {
  PellowinAccessibleClass parent_class;
};

GType pellowin_accessible_get_type();
gpointer atk_object_class = nullptr;  // the parent class, whose finalize runs after ours

// Takes void* because the callbacks receive the same instance as AtkObject, AtkValue, AtkText and
// so on. The object must be a PellowinAccessible or derived from it, since the state is read
// straight from the instance.
NodeState& state_of(void* object) {
  return *reinterpret_cast<PellowinAccessible*>(
              g_type_check_instance_cast(static_cast<GTypeInstance*>(object),
                                         pellowin_accessible_get_type()))
              ->state;
}

// Asks for `request` on the object's item in the next frame; false once the item is gone.
bool request(void* object, AccessibleRequest request) {
  NodeState& state = state_of(object);
  if (state.bridge == nullptr) return false;
  state.bridge->requests.emplace_back(state.node.id, std::move(request));
  return true;
}

// --- AtkObject ---

gint get_n_children(AtkObject* object) {
  return static_cast<gint>(state_of(object).children.size());
}

// Returns a new reference, which the caller must release. The sign is tested before the cast,
// because a negative index would turn into a huge unsigned one.
AtkObject* ref_child(AtkObject* object, gint index) {
  const auto& children = state_of(object).children;
  if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(children[index]));
}

// Gives -1 for the application, which has no parent, and for an object that its parent no longer
// lists.
gint get_index_in_parent(AtkObject* object) {
  AtkObject* parent = atk_object_get_parent(object);
  if (parent == nullptr) return -1;
  const auto& siblings = state_of(parent).children;
  const auto found = std::ranges::find(siblings, object);
  return found == siblings.end() ? -1 : static_cast<gint>(found - siblings.begin());
}

const gchar* get_name(AtkObject* object) { return state_of(object).node.name.c_str(); }

AtkRole atk_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Frame:
      return ATK_ROLE_FRAME;
    case AccessibleRole::PushButton:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::Slider:
      return ATK_ROLE_SLIDER;
    case AccessibleRole::ComboBox:
      return ATK_ROLE_COMBO_BOX;
    case AccessibleRole::Entry:
      return ATK_ROLE_ENTRY;
    case AccessibleRole::List:
      return ATK_ROLE_LIST;
    case AccessibleRole::ListItem:
      return ATK_ROLE_LIST_ITEM;
  }
  return ATK_ROLE_UNKNOWN;
}

AtkRole get_role(AtkObject* object) {
  const NodeState& state = state_of(object);
  // The application is recognised by its pointer, since open() fills in nothing but the name of
  // its node and the role there says nothing about it.
  return state.bridge != nullptr && object == state.bridge->root ? ATK_ROLE_APPLICATION
                                                                 : atk_role(state.node.role);
}

// List items are left out because they are offered as selectable instead; see ref_state_set().
bool takes_focus(AccessibleRole role) {
  return role != AccessibleRole::Frame && role != AccessibleRole::List &&
         role != AccessibleRole::ListItem;
}

// Builds a fresh set on each call, owned by the caller, from the node as last published. An object
// whose bridge is gone reports defunct and nothing else, so a client that kept it can tell that it
// is dead.
AtkStateSet* ref_state_set(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const NodeState& state = state_of(object);
  if (state.bridge == nullptr) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (const AtkStateType always :
       {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING}) {
    atk_state_set_add_state(set, always);
  }
  const AccessibleNode& node = state.node;
  if (takes_focus(node.role)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (node.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (node.role == AccessibleRole::ListItem) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
  if (node.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  if (node.role == AccessibleRole::Frame) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
  if (node.role == AccessibleRole::Entry) {
    atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  }
  if (node.role == AccessibleRole::Slider) atk_state_set_add_state(set, ATK_STATE_HORIZONTAL);
  return set;
}

void finalize(GObject* object) {
  // Pairs with the `new` in pellowin_accessible_init(): GObject frees only the instance struct,
  // not what it points to. The parent's finalize comes last, as it ends the object's life.
  delete reinterpret_cast<PellowinAccessible*>(object)->state;
  G_OBJECT_CLASS(atk_object_class)->finalize(object);
}

// --- AtkComponent ---

void get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType coords) {
  // Item rectangles are relative to the window. With an item at x 30, its parent at x 10 and the
  // window at x 100, the answer is 130 for the screen, 20 for the parent and 30 for the window.
  const NodeState& state = state_of(component);
  const AccessibleRect& rect = state.node.rect;
  int left = rect.x;
  int top = rect.y;
  if (coords == ATK_XY_SCREEN && state.bridge != nullptr) {
    left += state.bridge->window_x;
    top += state.bridge->window_y;
  }
  AtkObject* parent = atk_object_get_parent(ATK_OBJECT(component));
  if (coords == ATK_XY_PARENT && parent != nullptr) {
    left -= state_of(parent).node.rect.x;
    top -= state_of(parent).node.rect.y;
  }
  // The caller may pass null for the values it does not want.
  if (x != nullptr) *x = left;
  if (y != nullptr) *y = top;
  if (width != nullptr) *width = rect.width;
  if (height != nullptr) *height = rect.height;
}

void component_init(AtkComponentIface* iface) { iface->get_extents = get_extents; }

// --- AtkAction (buttons, a combo box's choices) ---

gboolean do_action(AtkAction* action, gint index) {
  // Only queues the press: the result says that the request was accepted, not that the press has
  // happened. Any index but 0, or an item that is gone, gives false.
  return index == 0 && request(action, PressRequest{});
}
gint get_n_actions(AtkAction*) { return 1; }
const gchar* get_action_name(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

void action_init(AtkActionIface* iface) {
  iface->do_action = do_action;
  iface->get_n_actions = get_n_actions;
  iface->get_name = get_action_name;
}

// --- AtkValue (the slider) ---

void get_value_and_text(AtkValue* value, gdouble* current, gchar** text) {
  const AccessibleNode& node = state_of(value).node;
  if (current != nullptr) *current = node.value;
  // The caller frees the string with g_free. A value of 0.5 reads "0.500".
  if (text != nullptr) *text = g_strdup_printf("%.3f", node.value);
}

AtkRange* get_range(AtkValue* value) {
  const AccessibleNode& node = state_of(value).node;
  return atk_range_new(node.minimum, node.maximum, nullptr);
}

void set_value(AtkValue* value, gdouble wanted) {
  const AccessibleNode& node = state_of(value).node;
  // With a range of 0 to 1, a wanted 1.7 is asked for as 1. std::clamp needs minimum <= maximum.
  // The node keeps its old value until a later frame publishes the outcome, so reading the value
  // back right away still gives the old one.
  request(value, SetValueRequest{std::clamp(wanted, node.minimum, node.maximum)});
}

void value_init(AtkValueIface* iface) {
  iface->get_value_and_text = get_value_and_text;
  iface->get_range = get_range;
  iface->set_value = set_value;
}

// --- AtkText and AtkEditableText (the entry), offsets in characters ---

const std::string& current_text(void* object) {
  const NodeState& state = state_of(object);
  return state.edited ? *state.edited : state.node.text;
}

// Counts codepoints, not bytes: "né" is 2 characters in 3 bytes.
glong character_count(const std::string& text) {
  return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

// The byte offset of character `offset`, clamped to the text.
std::size_t byte_offset(const std::string& text, glong offset) {
  // g_utf8_offset_to_pointer() does not check bounds, so an offset past the end would walk out of
  // the string. In "né!", offset 2 is byte 3, and offset 9 is first clamped to 3, which is byte 4,
  // the end.
  offset = std::clamp(offset, glong{0}, character_count(text));
  return static_cast<std::size_t>(g_utf8_offset_to_pointer(text.c_str(), offset) - text.c_str());
}

gchar* get_text(AtkText* text, gint start, gint end) {
  const std::string& contents = current_text(text);
  // A negative end means the end of the text.
  if (end < 0) end = static_cast<gint>(character_count(contents));
  const std::size_t from = byte_offset(contents, start);
  // An end before the start gives an empty string rather than an underflowing length. For "héllo"
  // from 1 to 3, the bytes are 1 to 4, which is "él".
  const std::size_t to = std::max(from, byte_offset(contents, end));
  return g_strndup(contents.c_str() + from, to - from);
}

gint get_character_count(AtkText* text) {
  return static_cast<gint>(character_count(current_text(text)));
}

// The caret is reported at the end of the text, wherever the last edit was made.
gint get_caret_offset(AtkText* text) { return get_character_count(text); }

void text_init(AtkTextIface* iface) {
  iface->get_text = get_text;
  iface->get_character_count = get_character_count;
  iface->get_caret_offset = get_caret_offset;
}

// Edits build on each other until the next frame shows their outcome.
void edit(AtkEditableText* text, std::string contents) {
  // Each request carries the whole text, not the difference. With "ab" published, inserting "c" at
  // 2 asks for "abc"; deleting 0 to 1 after that starts from "abc" and asks for "bc". The text is
  // copied into the request because it is needed again below, and `edited` is set only if the
  // request was accepted.
  if (!request(text, SetTextRequest{contents})) return;
  state_of(text).edited = std::move(contents);
}

void set_text_contents(AtkEditableText* text, const gchar* contents) {
  edit(text, contents != nullptr ? contents : "");
}

// `length` counts bytes (-1: all of `inserted`), `position` characters.
void insert_text(AtkEditableText* text, const gchar* inserted, gint length, gint* position) {
  if (inserted == nullptr) return;
  std::string piece(inserted);
  // The length can only shorten the piece: a length of 2 takes "ab" from "abc", and one beyond the
  // string's end takes all of it.
  if (length >= 0 && static_cast<std::size_t>(length) < piece.size()) piece.resize(length);
  std::string contents = current_text(text);
  // Without a position the piece is appended.
  const gint at = position != nullptr ? *position : static_cast<gint>(character_count(contents));
  contents.insert(byte_offset(contents, at), piece);
  // Moves the caller's position past the insertion, in characters: "xy" inserted at 1 into "né"
  // goes in at byte 1 and leaves the position at 3.
  if (position != nullptr) *position = at + static_cast<gint>(character_count(piece));
  edit(text, std::move(contents));
}

void delete_text(AtkEditableText* text, gint start, gint end) {
  std::string contents = current_text(text);
  if (end < 0) end = static_cast<gint>(character_count(contents));
  const std::size_t from = byte_offset(contents, start);
  // As in get_text(), an end before the start makes the range empty, so nothing is erased.
  const std::size_t to = std::max(from, byte_offset(contents, end));
  contents.erase(from, to - from);
  edit(text, std::move(contents));
}

void editable_text_init(AtkEditableTextIface* iface) {
  iface->set_text_contents = set_text_contents;
  iface->insert_text = insert_text;
  iface->delete_text = delete_text;
}

// --- the types ---

G_DEFINE_TYPE_WITH_CODE(PellowinAccessible, pellowin_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, component_init))

void pellowin_accessible_init(PellowinAccessible* self) { self->state = new NodeState; }

// Runs once, when the class is first used, and replaces the AtkObject functions for this type. The
// button, slider and entry types inherit them and add only their interfaces.
void pellowin_accessible_class_init(PellowinAccessibleClass* klass) {
  atk_object_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalize;
  AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
  object->get_n_children = get_n_children;
  object->ref_child = ref_child;
  object->get_index_in_parent = get_index_in_parent;
  object->ref_state_set = ref_state_set;
  object->get_name = get_name;
  object->get_role = get_role;
}

// The macro defines the get_type function, which registers the type on its first call, and
// declares the class_init and init functions that must follow, even when they have nothing to do.
G_DEFINE_TYPE_WITH_CODE(PellowinButton, pellowin_button, pellowin_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, action_init))
void pellowin_button_class_init(PellowinButtonClass*) {}
void pellowin_button_init(PellowinButton*) {}

G_DEFINE_TYPE_WITH_CODE(PellowinSlider, pellowin_slider, pellowin_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, value_init))
void pellowin_slider_class_init(PellowinSliderClass*) {}
void pellowin_slider_init(PellowinSlider*) {}

G_DEFINE_TYPE_WITH_CODE(PellowinEntry, pellowin_entry, pellowin_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, text_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, editable_text_init))
void pellowin_entry_class_init(PellowinEntryClass*) {}
void pellowin_entry_init(PellowinEntry*) {}

// Chooses the interfaces, not the role, which get_role() takes from the node. `pressable` is
// tested first, so a pressable list item gets the button type and its action while still being
// announced as a list item.
GType type_for(const AccessibleNode& node) {
  if (node.pressable) return pellowin_button_get_type();
  switch (node.role) {
    case AccessibleRole::Slider:
      return pellowin_slider_get_type();
    case AccessibleRole::Entry:
      return pellowin_entry_get_type();
    default:
      return pellowin_accessible_get_type();
  }
}

// --- AtkUtil: the root and the event hooks at-spi2-atk listens through ---

AtkObject* g_root = nullptr;  // one bridge per process: get_root takes no argument

AtkObject* get_root() { return g_root; }
const gchar* get_toolkit_name() { return TOOLKIT_NAME; }
const gchar* get_toolkit_version() { return TOOLKIT_VERSION; }

// g_signal_remove_emission_hook() needs both ids, while the listener gets a single number to hand
// back.
struct EventHook {
  guint signal_id;
  gulong hook_id;
};
std::map<guint, EventHook> g_event_hooks;
// Starts at 1 because 0 tells the caller that nothing was registered.
guint g_next_listener_id = 1;

// `event_type` is "toolkit:Type:signal", e.g. "Gtk:AtkObject:state-change".
guint add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type) {
  // "Gtk:AtkObject:state-change" splits into a toolkit, which is ignored, the type to look up and
  // the signal's name. A string with fewer than three parts, such as "window:create", gives 0, as
  // does a type or signal that GObject does not know.
  gchar** parts = g_strsplit(event_type, ":", 3);
  guint listener_id = 0;
  if (g_strv_length(parts) == 3) {
    const GType type = g_type_from_name(parts[1]);
    const guint signal_id = type != 0 ? g_signal_lookup(parts[2], type) : 0;
    if (signal_id != 0) {
      // An emission hook hears the signal from every instance of the type, so objects created
      // later need no connection of their own. Detail 0 means whatever the detail, so one hook
      // covers both "children-changed::add" and "children-changed::remove".
      const gulong hook = g_signal_add_emission_hook(signal_id, 0, listener, nullptr, nullptr);
      listener_id = g_next_listener_id++;
      g_event_hooks[listener_id] = {signal_id, hook};
    }
  }
  g_strfreev(parts);
  return listener_id;
}

void remove_global_event_listener(guint listener_id) {
  const auto found = g_event_hooks.find(listener_id);
  // An unknown id, including the 0 of a failed registration, is ignored.
  if (found == g_event_hooks.end()) return;
  g_signal_remove_emission_hook(found->second.signal_id, found->second.hook_id);
  g_event_hooks.erase(found);
}

void install_util() {
  // The interfaces' signals must exist before at-spi2-atk looks them up by name.
  for (const GType iface : {ATK_TYPE_COMPONENT, ATK_TYPE_TEXT, ATK_TYPE_VALUE, ATK_TYPE_ACTION,
                            ATK_TYPE_EDITABLE_TEXT, ATK_TYPE_SELECTION}) {
    g_type_default_interface_unref(g_type_default_interface_ref(iface));
  }
  // Overrides the functions in the AtkUtil class itself, which ATK's global calls go through. The
  // class reference is kept, so the class stays loaded with these pointers in it.
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = get_root;
  util->get_toolkit_name = get_toolkit_name;
  util->get_toolkit_version = get_toolkit_version;
  util->add_global_event_listener = add_global_event_listener;
  util->remove_global_event_listener = remove_global_event_listener;
}

// Where at-spi2-atk would find the accessibility bus. Without a session bus libdbus would try
// to launch one, so the bridge is not even started then.
bool has_bus_address() {
  // Only presence is tested: a variable set to an empty string counts as an address.
  return std::getenv("AT_SPI_BUS_ADDRESS") != nullptr ||
         std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

bool disabled_by_environment() {
  const char* no_bridge = std::getenv("NO_AT_BRIDGE");
  // Only the exact value "1" turns the bridge off; "0" or "true" does not.
  return no_bridge != nullptr && std::string_view(no_bridge) == "1";
}

}  // namespace

AccessibilityBridge::State::~State() {
  // Goes first, while the root and the objects are still there for at-spi2-atk to let go of. It is
  // skipped when open() failed to start the adaptor.
  if (started) atk_bridge_adaptor_cleanup();
  for (auto& [id, object] : objects) {
    // A client's reference can keep the object alive past this unref. Without a bridge it reports
    // itself defunct and refuses requests instead of reaching into the destroyed state.
    state_of(object).bridge = nullptr;
    g_object_unref(object);
  }
  state_of(root).bridge = nullptr;
  // Lets a later open() succeed, as it takes a set root to mean that a bridge is already open.
  g_root = nullptr;
  g_object_unref(root);
}

namespace {

AtkObject* new_object(const AccessibleNode& node, AccessibilityBridge::State& bridge) {
  auto* object = ATK_OBJECT(g_object_new(type_for(node), nullptr));
  state_of(object).bridge = &bridge;
  state_of(object).node = node;
  // publish() uses this node as the item's earlier state. All else equals the entry, so a new item
  // that has the focus announces just that, and one without it announces nothing.
  state_of(object).node.focused = false;
  return object;
}

void notify_state(AtkObject* object, AtkStateType type, bool was, bool is) {
  if (was != is) atk_object_notify_state_change(object, type, is);
}

// Announces what changed on one item since its last publication.
void announce_changes(AtkObject* object, const AccessibleNode& before, const NodeState& state) {
  // Compares two publications. Edits made in between are not announced on their own, only through
  // the text that the next frame shows.
  const AccessibleNode& now = state.node;
  if (before.name != now.name) g_object_notify(G_OBJECT(object), "accessible-name");
  if (before.value != now.value) g_object_notify(G_OBJECT(object), "accessible-value");
  if (before.text != now.text) {
    // A changed text is reported as removed whole and inserted whole, with lengths in characters:
    // from "ab" to "abc" this sends a removal of 2 at 0, then an insertion of 3 at 0.
    g_signal_emit_by_name(object, "text-remove", 0, static_cast<gint>(character_count(before.text)),
                          before.text.c_str());
    g_signal_emit_by_name(object, "text-insert", 0, static_cast<gint>(character_count(now.text)),
                          now.text.c_str());
  }
  notify_state(object, ATK_STATE_SELECTED, before.selected, now.selected);
  notify_state(object, ATK_STATE_FOCUSED, before.focused, now.focused);
}

// Replaces `parent`'s children, announcing the ones that left and the ones that came.
void set_children(AtkObject* parent, std::vector<AtkObject*> children) {
  std::vector<AtkObject*>& old = state_of(parent).children;
  // Compares pointers. As publish() reuses objects, a frame with the same items in the same places
  // ends here without a signal.
  if (old == children) return;
  // The new list is in place before the first signal, so a listener that asks for the children at
  // once sees the new ones.
  const std::vector<AtkObject*> before = std::exchange(old, std::move(children));
  // Backwards, so that the old positions stay right for a listener that applies each removal as it
  // comes: when the second and fourth of four children leave, the indices sent are 3, then 1.
  for (std::size_t index = before.size(); index-- > 0;) {
    if (std::ranges::find(old, before[index]) == old.end()) {
      g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(index),
                            before[index]);
    }
  }
  // Forwards, with positions in the new list, so each addition finds the ones before it already in
  // place.
  for (std::size_t index = 0; index < old.size(); ++index) {
    if (std::ranges::find(before, old[index]) == before.end()) {
      // Only children that are new here need it. The parent is set before the signal, so a
      // listener can already ask the child for it.
      atk_object_set_parent(old[index], parent);
      g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(index), old[index]);
    }
  }
}

}  // namespace

std::expected<AccessibilityBridge, AccessibilityError> AccessibilityBridge::open(
    std::string application_name, std::function<void()>) {
  // These checks come before install_util(), so a refused open() leaves ATK's functions as they
  // were.
  if (disabled_by_environment()) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::TurnedOff, {}});
  }
  if (!has_bus_address()) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::NoSessionBus, {}});
  }
  if (g_root != nullptr) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::AlreadyOpen, {}});
  }
  install_util();
  auto state = std::make_unique<State>();
  state->root = ATK_OBJECT(g_object_new(pellowin_accessible_get_type(), nullptr));
  state_of(state->root).bridge = state.get();
  state_of(state->root).node.name = std::move(application_name);
  // Must be set before the adaptor starts, since at-spi2-atk gets the application through
  // get_root().
  g_root = state->root;
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    // Destroying `state` on this return releases the root and clears g_root, so opening can be
    // tried again.
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::BusUnreachable, {}});
  }
  state->started = true;
  return AccessibilityBridge(std::move(state));
}

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessibilityBridge::AccessibilityBridge(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge& AccessibilityBridge::operator=(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge::~AccessibilityBridge() = default;

// The calls were answered as they came, in the main context's dispatch before this.
std::vector<AddressedRequest> AccessibilityBridge::serve() {
  return std::exchange(state_->requests, {});
}

// Works in an order that matters: first every entry gets its object and new node, then the objects
// left over are retired, then the children lists are replaced, and only then are changes of single
// items announced, when each item already has its place in the tree.
void AccessibilityBridge::publish(const AccessibleFrame& frame) {
  State& bridge = *state_;
  bridge.window_x = frame.window_x();
  bridge.window_y = frame.window_y();
  std::map<std::string, AtkObject*> kept;
  // Runs parallel to frame.entries(), so an entry's parent index also finds the parent's object.
  std::vector<AtkObject*> objects;
  std::vector<std::pair<AtkObject*, AccessibleNode>> changed;
  for (const AccessibleFrame::Entry& entry : frame.entries()) {
    auto found = bridge.objects.find(entry.node.id);
    AtkObject* object = nullptr;
    // An object is reused only while the role stays the same. An id that comes back with another
    // role gets a new object, and the old one stays in the map to be retired below.
    if (found != bridge.objects.end() && state_of(found->second).node.role == entry.node.role) {
      object = found->second;
      // Taking out each reused object leaves in bridge.objects just those that this frame no
      // longer has.
      bridge.objects.erase(found);
    } else {
      // A new item is announced by its parent; only its focus is news of its own.
      object = new_object(entry.node, bridge);
    }
    NodeState& state = state_of(object);
    AccessibleNode before = std::exchange(state.node, entry.node);
    // The frame now shows the outcome of the edits, so its text takes over from them.
    state.edited.reset();
    changed.emplace_back(object, std::move(before));
    objects.push_back(object);
    kept[entry.node.id] = object;
  }
  // The items no longer drawn.
  for (auto& [id, object] : bridge.objects) {
    NodeState& state = state_of(object);
    // Cleared before the signal, so a listener that asks for the states in response already gets
    // defunct.
    state.bridge = nullptr;
    state.children.clear();
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object);
  }
  bridge.objects = std::move(kept);

  std::map<AtkObject*, std::vector<AtkObject*>> children;
  // Creates the root's list even for an empty frame, so that its former children are still taken
  // away.
  children[bridge.root];
  for (std::size_t index = 0; index < frame.entries().size(); ++index) {
    const std::size_t parent = frame.entries()[index].parent;
    // With a window without a parent at index 0 and a button whose parent is 0, the root's list
    // gets the window and the window's list gets the button. All objects exist by now, so a parent
    // may come after its children in the frame.
    children[parent == AccessibleFrame::NO_PARENT ? bridge.root : objects[parent]].push_back(
        objects[index]);
  }
  // operator[] adds an empty list where there is none; without it, set_children() would not run
  // for such an item and its old children would stay.
  for (AtkObject* object : objects) children[object];  // an item whose children all left
  for (auto& [parent, list] : children) set_children(parent, std::move(list));
  for (const auto& [object, before] : changed) announce_changes(object, before, state_of(object));
}

}  // namespace pellowin
