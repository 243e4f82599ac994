// The MSAA bridge: the window answers WM_GETOBJECT for its client area with an IAccessible whose
// descendants are the published items; Windows hands them on to UI Automation clients.
//
// Every call runs on the window's thread, so the published items need no lock: the window
// procedure runs on the thread that created the window, and that thread is a single-threaded COM
// apartment, whose incoming calls arrive as messages that SDL's event pump dispatches. open()
// refuses a thread that is already in the multithreaded apartment.
//
// Interfaces are named by __uuidof: MinGW's liboleacc.a has IID_IAccessible as a DLL import,
// whose address is not the GUID's.
#include <windows.h>
// After windows.h, which it needs.
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf16_windows.h"
#include "platform/window_procedure_windows.h"
#include "window/accessibility.h"

namespace pellowin {
namespace {

constexpr std::size_t NONE = AccessibleFrame::NO_PARENT;

std::string hresult_text(HRESULT result) {
  char text[24];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The published items, shared by the bridge and every object it handed out; the objects outlive
// the bridge when a client still holds them, and then answer that they are gone.
struct Tree {
  std::vector<AccessibleFrame::Entry> entries;  // as last published
  std::map<std::string, std::string> edited;    // entries' texts edited since then, by id
  std::map<std::string, long> unique_ids;       // by item id, for events: child id -unique
  long next_unique_id = 1;
  std::vector<AddressedRequest> requests;
  std::function<void()> wake;
  HWND window = nullptr;
  IAccessible* root = nullptr;  // none once the bridge is gone
  int window_x = 0;
  int window_y = 0;

  // The item with `id`; an empty id is the top item, the window's client area.
  std::optional<std::size_t> find(const std::string& id) const {
    if (root == nullptr) return std::nullopt;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const AccessibleFrame::Entry& entry = entries[index];
      if (id.empty() ? entry.parent == NONE : entry.node.id == id) return index;
    }
    return std::nullopt;
  }

  std::vector<std::size_t> children(std::size_t parent) const {
    std::vector<std::size_t> found;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (entries[index].parent == parent) found.push_back(index);
    }
    return found;
  }

  bool is_top(std::size_t index) const { return entries[index].parent == NONE; }

  long unique_id(const std::string& id) {
    const auto [found, added] = unique_ids.try_emplace(id, next_unique_id);
    if (added) ++next_unique_id;
    return found->second;
  }

  // How an event names the item: its unique id, negative, which the root resolves.
  long child_id(std::size_t index) {
    return is_top(index) ? CHILDID_SELF : -unique_id(entries[index].node.id);
  }

  std::optional<std::size_t> find_unique(long unique) const {
    for (const auto& [id, number] : unique_ids) {
      if (number == unique) return find(id);
    }
    return std::nullopt;
  }

  // What the entry shows: its text as last edited.
  std::string text(std::size_t index) const {
    const auto found = edited.find(entries[index].node.id);
    return found != edited.end() ? found->second : entries[index].node.text;
  }

  void ask(std::size_t index, AccessibleRequest request) {
    requests.emplace_back(entries[index].node.id, std::move(request));
    wake();
  }
};

std::string utf8(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
  return converted;
}

HRESULT give_string(const std::string& text, BSTR* out) {
  const std::wstring converted = utf16(text);
  *out = SysAllocStringLen(converted.data(), static_cast<UINT>(converted.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

long msaa_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Frame:
      return ROLE_SYSTEM_WINDOW;
    case AccessibleRole::PushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Slider:
      return ROLE_SYSTEM_SLIDER;
    case AccessibleRole::ComboBox:
      return ROLE_SYSTEM_COMBOBOX;
    case AccessibleRole::Entry:
      return ROLE_SYSTEM_TEXT;
    case AccessibleRole::List:
      return ROLE_SYSTEM_LIST;
    case AccessibleRole::ListItem:
      return ROLE_SYSTEM_LISTITEM;
  }
  return ROLE_SYSTEM_CLIENT;
}

bool takes_focus(AccessibleRole role) {
  return role != AccessibleRole::Frame && role != AccessibleRole::List &&
         role != AccessibleRole::ListItem;
}

// The value MSAA shows: a slider's number, an entry's text, a combo box's chosen item.
std::optional<std::string> value_of(const Tree& tree, std::size_t index) {
  const AccessibleNode& node = tree.entries[index].node;
  switch (node.role) {
    case AccessibleRole::Slider: {
      char number[32];
      std::snprintf(number, sizeof number, "%.3f", node.value);
      return number;
    }
    case AccessibleRole::Entry:
      return tree.text(index);
    case AccessibleRole::ComboBox:
      for (const std::size_t child : tree.children(index)) {
        if (tree.entries[child].node.selected) return tree.entries[child].node.name;
      }
      return std::string();
    default:
      return std::nullopt;
  }
}

long state_of(const AccessibleNode& node) {
  long state = 0;
  if (takes_focus(node.role)) state |= STATE_SYSTEM_FOCUSABLE;
  if (node.focused) state |= STATE_SYSTEM_FOCUSED;
  if (node.role == AccessibleRole::ListItem) state |= STATE_SYSTEM_SELECTABLE;
  if (node.selected) state |= STATE_SYSTEM_SELECTED;
  return state;
}

bool contains(const AccessibleRect& rect, int x, int y) {
  return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

IDispatch* element_for(const std::shared_ptr<Tree>& tree, std::size_t index);

// One item as an IAccessible, found again by its id in each call. Besides itself
// (CHILDID_SELF) it answers for its children by position (1, 2, ...) and for any item by the
// negative unique id that events name it by.
class Element final : public IAccessible {
 public:
  Element(std::shared_ptr<Tree> tree, std::string id)
      : tree_(std::move(tree)), id_(std::move(id)) {}

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // --- IDispatch: clients use the IAccessible methods directly ---
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // --- IAccessible ---
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    const auto self = tree_->find(id_);
    if (!self) return CO_E_OBJNOTCONNECTED;
    const std::size_t above = tree_->entries[*self].parent;
    if (above != NONE) {
      *parent = element_for(tree_, above);
      return S_OK;
    }
    return AccessibleObjectFromWindow(tree_->window, static_cast<DWORD>(OBJID_WINDOW),
                                      IID_IDispatch, reinterpret_cast<void**>(parent));
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (count == nullptr) return E_POINTER;
    const auto self = tree_->find(id_);
    if (!self) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<long>(tree_->children(*self).size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const auto self = tree_->find(id_);
    if (!self) return CO_E_OBJNOTCONNECTED;
    const auto index = resolve(child);
    if (!index || *index == *self) return E_INVALIDARG;
    *out = element_for(tree_, *index);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    return give_string(tree_->entries[*index].node.name, name);
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    const auto shown = value_of(*tree_, *index);
    return shown ? give_string(*shown, value) : DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override { return none(out); }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInit(role);
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal =
        tree_->is_top(*index) ? ROLE_SYSTEM_CLIENT : msaa_role(tree_->entries[*index].node.role);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInit(state);
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    state->vt = VT_I4;
    state->lVal = state_of(tree_->entries[*index].node);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override { return none(out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long*) override {
    return none(file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override {
    return none(out);
  }

  // The focused item among this one's descendants.
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInit(focus);
    const auto self = tree_->find(id_);
    if (!self) return CO_E_OBJNOTCONNECTED;
    for (std::size_t index = 0; index < tree_->entries.size(); ++index) {
      if (tree_->entries[index].node.focused && descends(index, *self)) {
        focus->vt = VT_DISPATCH;
        focus->pdispVal = element_for(tree_, index);
        return S_OK;
      }
    }
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInit(selection);
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (action == nullptr) return E_POINTER;
    *action = nullptr;
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    if (!tree_->entries[*index].node.pressable) return DISP_E_MEMBERNOTFOUND;
    return give_string("Press", action);
  }

  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return DISP_E_MEMBERNOTFOUND; }

  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
      return E_POINTER;
    }
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    const AccessibleRect& rect = tree_->entries[*index].node.rect;
    *left = tree_->window_x + rect.x;
    *top = tree_->window_y + rect.y;
    *width = rect.width;
    *height = rect.height;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override {
    if (end != nullptr) VariantInit(end);
    return DISP_E_MEMBERNOTFOUND;
  }

  // The deepest item under this one at the screen point.
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
    if (hit == nullptr) return E_POINTER;
    VariantInit(hit);
    const auto self = tree_->find(id_);
    if (!self) return CO_E_OBJNOTCONNECTED;
    const int in_x = static_cast<int>(x) - tree_->window_x;
    const int in_y = static_cast<int>(y) - tree_->window_y;
    if (!contains(tree_->entries[*self].node.rect, in_x, in_y)) return S_FALSE;
    std::size_t found = *self;
    for (std::size_t index = 0; index < tree_->entries.size(); ++index) {
      if (contains(tree_->entries[index].node.rect, in_x, in_y) && descends(index, found)) {
        found = index;
      }
    }
    if (found == *self) {
      hit->vt = VT_I4;
      hit->lVal = CHILDID_SELF;
    } else {
      hit->vt = VT_DISPATCH;
      hit->pdispVal = element_for(tree_, found);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    if (!tree_->entries[*index].node.pressable) return DISP_E_MEMBERNOTFOUND;
    tree_->ask(*index, PressRequest{});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return DISP_E_MEMBERNOTFOUND; }

  // An entry's whole text, or a slider's number.
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    const auto index = resolve(child);
    if (!index) return E_INVALIDARG;
    const wchar_t* given = value != nullptr ? value : L"";
    const AccessibleNode& node = tree_->entries[*index].node;
    if (node.role == AccessibleRole::Entry) {
      std::string text = utf8(given);
      tree_->edited[node.id] = text;
      tree_->ask(*index, SetTextRequest{std::move(text)});
      return S_OK;
    }
    if (node.role == AccessibleRole::Slider) {
      wchar_t* end = nullptr;
      const double wanted = std::wcstod(given, &end);
      if (end == given || *end != L'\0') return E_INVALIDARG;
      tree_->ask(*index, SetValueRequest{std::clamp(wanted, node.minimum, node.maximum)});
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // The item that `child` names, relative to this one.
  std::optional<std::size_t> resolve(const VARIANT& child) const {
    const auto self = tree_->find(id_);
    if (!self || child.vt != VT_I4) return std::nullopt;
    if (child.lVal == CHILDID_SELF) return self;
    if (child.lVal < 0) return tree_->find_unique(-child.lVal);
    const auto children = tree_->children(*self);
    if (static_cast<std::size_t>(child.lVal) > children.size()) return std::nullopt;
    return children[static_cast<std::size_t>(child.lVal) - 1];
  }

  // Whether `index` lies under `ancestor`.
  bool descends(std::size_t index, std::size_t ancestor) const {
    for (std::size_t above = tree_->entries[index].parent; above != NONE;
         above = tree_->entries[above].parent) {
      if (above == ancestor) return true;
    }
    return false;
  }

  static HRESULT none(BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }

  std::shared_ptr<Tree> tree_;
  std::string id_;  // empty: the top item
  std::atomic<ULONG> references_ = 1;
};

IDispatch* element_for(const std::shared_ptr<Tree>& tree, std::size_t index) {
  if (tree->is_top(index)) {
    tree->root->AddRef();
    return tree->root;
  }
  return new Element(tree, tree->entries[index].node.id);
}

}  // namespace

struct AccessibilityBridge::State {
  std::shared_ptr<Tree> tree = std::make_shared<Tree>();
  std::optional<WindowSubclass> subclass;  // ours, in front of the window's procedure
  bool com_started = false;
  ~State();
};

namespace {

AccessibilityBridge::State* g_bridge = nullptr;  // one per process, for the window procedure
WNDPROC g_original = nullptr;                    // the procedure ours hands everything else to

// Once the bridge has gone, the procedure may stay in the chain: it then hands everything on.
LRESULT CALLBACK answer_object_requests(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_bridge != nullptr && message == WM_GETOBJECT &&
      static_cast<DWORD>(lparam) == static_cast<DWORD>(OBJID_CLIENT)) {
    return LresultFromObject(__uuidof(IAccessible), wparam, g_bridge->tree->root);
  }
  return CallWindowProcW(g_original, window, message, wparam, lparam);
}

}  // namespace

AccessibilityBridge::State::~State() {
  Tree& items = *tree;
  subclass.reset();
  g_bridge = nullptr;
  if (items.root != nullptr) {
    // Clients still holding objects find them gone.
    IAccessible* root = std::exchange(items.root, nullptr);
    CoDisconnectObject(root, 0);
    root->Release();
  }
  items.entries.clear();
  if (com_started) CoUninitialize();
}

// The application's name is the window's title, which names it on Windows.
std::expected<AccessibilityBridge, AccessibilityError> AccessibilityBridge::open(
    std::string, std::function<void()> wake) {
  if (g_bridge != nullptr) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::AlreadyOpen, {}});
  }
  const HWND window = thread_window();
  if (window == nullptr) {
    return std::unexpected(AccessibilityError{AccessibilityError::Kind::NoWindow, {}});
  }
  auto state = std::make_unique<State>();
  const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(started)) {
    return std::unexpected(
        AccessibilityError{AccessibilityError::Kind::NoComApartment, hresult_text(started)});
  }
  state->com_started = true;
  Tree& tree = *state->tree;
  tree.window = window;
  tree.wake = std::move(wake);
  tree.root = new Element(state->tree, "");
  g_bridge = state.get();
  state->subclass.emplace(window, answer_object_requests, g_original);
  return AccessibilityBridge(std::move(state));
}

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessibilityBridge::AccessibilityBridge(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge& AccessibilityBridge::operator=(AccessibilityBridge&&) noexcept = default;
AccessibilityBridge::~AccessibilityBridge() = default;

// The calls were answered as they came, in the window's message pump.
std::vector<AddressedRequest> AccessibilityBridge::serve() {
  return std::exchange(state_->tree->requests, {});
}

namespace {

struct Shown {
  std::string name;
  std::optional<std::string> value;
  bool focused = false;
  std::vector<std::string> children;
};

// What events are about, per item id.
std::map<std::string, Shown> shown_items(const Tree& tree) {
  std::map<std::string, Shown> shown;
  for (std::size_t index = 0; index < tree.entries.size(); ++index) {
    const AccessibleNode& node = tree.entries[index].node;
    Shown& item = shown[node.id];
    item.name = node.name;
    item.value = value_of(tree, index);
    item.focused = node.focused;
    for (const std::size_t child : tree.children(index)) {
      item.children.push_back(tree.entries[child].node.id);
    }
  }
  return shown;
}

}  // namespace

// The new items are in place before any event goes out: a client may ask about them at once.
void AccessibilityBridge::publish(const AccessibleFrame& frame) {
  Tree& tree = *state_->tree;
  tree.edited.clear();  // compared is what was published, before any edit
  const std::map<std::string, Shown> before = shown_items(tree);
  tree.entries = frame.entries();
  tree.window_x = frame.window_x();
  tree.window_y = frame.window_y();
  const std::map<std::string, Shown> now = shown_items(tree);

  std::vector<std::pair<DWORD, long>> events;
  for (std::size_t index = 0; index < tree.entries.size(); ++index) {
    const auto found = before.find(tree.entries[index].node.id);
    if (found == before.end()) continue;  // announced by its parent's reorder
    const Shown& was = found->second;
    const Shown& is = now.at(tree.entries[index].node.id);
    const long child = tree.child_id(index);
    if (was.children != is.children) events.emplace_back(EVENT_OBJECT_REORDER, child);
    if (was.name != is.name) events.emplace_back(EVENT_OBJECT_NAMECHANGE, child);
    if (was.value != is.value) events.emplace_back(EVENT_OBJECT_VALUECHANGE, child);
  }
  for (std::size_t index = 0; index < tree.entries.size(); ++index) {
    const auto found = before.find(tree.entries[index].node.id);
    const bool was_focused = found != before.end() && found->second.focused;
    if (tree.entries[index].node.focused && !was_focused) {
      events.emplace_back(EVENT_OBJECT_FOCUS, tree.child_id(index));
    }
  }
  for (const auto& [event, child] : events) {
    NotifyWinEvent(event, tree.window, OBJID_CLIENT, child);
  }
}

}  // namespace pellowin
