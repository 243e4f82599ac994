// A screen reader's view of a running Windows program through MSAA, for tests/windows: built for
// Windows and run under the same Wine as the program.
//
// Usage: msaa_client TITLE COMMAND [ARGUMENTS], where COMMAND is one of
//   tree                  every object under the window's client area, one a line, indented
//   focused               the object that has the keyboard focus
//   press NAME            the default action of the first object named NAME
//   set-value NAME VALUE  the value of the first object named NAME
//   watch REQUEST...      the request (press or set-value), then the events of the next seconds,
//                         each with the seconds it came after the request
// Prints "ok" after a request the program accepted; exits with 1 on anything else, with the
// reason on standard error. Text is UTF-8 both ways.
// Interfaces are named by __uuidof, as in the program (src/platform/accessibility_msaa.cpp).
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf16_windows.h"

namespace {

// An owned interface pointer.
template <typename Interface>
class Ref {
 public:
  Ref() = default;
  explicit Ref(Interface* pointer) : pointer_(pointer) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ~Ref() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  Interface** out() { return &pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
  return converted;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

void check(HRESULT result, const char* what) {
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    fail(std::string(what) + " failed: " + code);
  }
}

VARIANT self() {
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = CHILDID_SELF;
  return child;
}

// A string property, or nothing when the object has none.
template <typename Getter>
std::pair<bool, std::string> text_of(Getter get) {
  BSTR text = nullptr;
  if (get(&text) != S_OK || text == nullptr) return {false, {}};
  std::string converted = utf8(text, static_cast<int>(SysStringLen(text)));
  SysFreeString(text);
  return {true, converted};
}

std::string name_of(IAccessible* object) {
  return text_of([&](BSTR* out) { return object->get_accName(self(), out); }).second;
}

std::string role_name(long role) {
  switch (role) {
    case ROLE_SYSTEM_CLIENT:
      return "client";
    case ROLE_SYSTEM_WINDOW:
      return "window";
    case ROLE_SYSTEM_PUSHBUTTON:
      return "push button";
    case ROLE_SYSTEM_SLIDER:
      return "slider";
    case ROLE_SYSTEM_COMBOBOX:
      return "combo box";
    case ROLE_SYSTEM_TEXT:
      return "text";
    case ROLE_SYSTEM_LIST:
      return "list";
    case ROLE_SYSTEM_LISTITEM:
      return "list item";
  }
  return "role " + std::to_string(role);
}

// Role, name in quotes, the value if any, then the states that apply: the focus only when asked,
// since it depends on whether the window is active.
std::string describe(IAccessible* object, bool with_focus = false) {
  VARIANT role;
  VariantInit(&role);
  check(object->get_accRole(self(), &role), "get_accRole");
  std::string line = role_name(role.lVal) + " \"" + name_of(object) + "\"";
  const auto [has_value, value] =
      text_of([&](BSTR* out) { return object->get_accValue(self(), out); });
  if (has_value) line += " value=\"" + value + "\"";
  VARIANT state;
  VariantInit(&state);
  check(object->get_accState(self(), &state), "get_accState");
  const std::pair<long, const char*> states[] = {{STATE_SYSTEM_FOCUSABLE, "focusable"},
                                                 {STATE_SYSTEM_FOCUSED, "focused"},
                                                 {STATE_SYSTEM_SELECTABLE, "selectable"},
                                                 {STATE_SYSTEM_SELECTED, "selected"}};
  for (const auto& [flag, word] : states) {
    if ((state.lVal & flag) != 0 && (with_focus || flag != STATE_SYSTEM_FOCUSED)) {
      line.append(" ").append(word);
    }
  }
  const auto [has_action, action] =
      text_of([&](BSTR* out) { return object->get_accDefaultAction(self(), out); });
  if (has_action) line += " action=\"" + action + "\"";
  return line;
}

std::vector<Ref<IAccessible>> children(IAccessible* object) {
  long count = 0;
  check(object->get_accChildCount(&count), "get_accChildCount");
  std::vector<Ref<IAccessible>> found;
  for (long index = 1; index <= count; ++index) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = index;
    Ref<IDispatch> dispatch;
    check(object->get_accChild(child, dispatch.out()), "get_accChild");
    Ref<IAccessible> accessible;
    check(
        dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(accessible.out())),
        "QueryInterface(IAccessible)");
    found.push_back(std::move(accessible));
  }
  return found;
}

void print_tree(IAccessible* object, int depth) {
  std::printf("%s%s\n", std::string(2 * depth, ' ').c_str(), describe(object).c_str());
  for (const Ref<IAccessible>& child : children(object)) print_tree(child.get(), depth + 1);
}

Ref<IAccessible> find(IAccessible* object, const std::string& name) {
  for (Ref<IAccessible>& child : children(object)) {
    if (name_of(child.get()) == name) return std::move(child);
    if (Ref<IAccessible> found = find(child.get(), name)) return found;
  }
  return {};
}

Ref<IAccessible> find_or_fail(IAccessible* root, const std::string& name) {
  Ref<IAccessible> found = find(root, name);
  if (!found) fail("no object named \"" + name + "\"");
  return found;
}

void print_focused(IAccessible* root) {
  VARIANT focus;
  VariantInit(&focus);
  check(root->get_accFocus(&focus), "get_accFocus");
  if (focus.vt != VT_DISPATCH) return;
  Ref<IDispatch> dispatch(focus.pdispVal);
  Ref<IAccessible> focused;
  check(dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(focused.out())),
        "QueryInterface(IAccessible)");
  std::printf("%s\n", describe(focused.get(), true).c_str());
}

// Asks `request` ({"press", NAME} or {"set-value", NAME, VALUE}) of the object it names.
void ask(IAccessible* root, const std::vector<std::string>& request) {
  if (request.size() == 2 && request[0] == "press") {
    check(find_or_fail(root, request[1])->accDoDefaultAction(self()), "accDoDefaultAction");
  } else if (request.size() == 3 && request[0] == "set-value") {
    const std::wstring value = pellowin::utf16(request[2]);
    BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    const HRESULT result = find_or_fail(root, request[1])->put_accValue(self(), text);
    SysFreeString(text);
    check(result, "put_accValue");
  } else {
    fail("unknown request");
  }
}

constexpr DWORD WATCH_MS = 3000;
std::vector<std::string> g_events;
ULONGLONG g_asked_ms = 0;  // when the request went out

// The seconds since the request, as " after=S".
std::string after_request() {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, " after=%.3f",
                static_cast<double>(GetTickCount64() - g_asked_ms) / 1000.0);
  return seconds;
}

std::string event_name(DWORD event) {
  switch (event) {
    case EVENT_OBJECT_FOCUS:
      return "focus";
    case EVENT_OBJECT_NAMECHANGE:
      return "name-change";
    case EVENT_OBJECT_VALUECHANGE:
      return "value-change";
    case EVENT_OBJECT_REORDER:
      return "reorder";
  }
  return "event " + std::to_string(event);
}

// Each event about the client area, with the object it names as it is now.
void CALLBACK record_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
  if (object != OBJID_CLIENT) return;
  Ref<IAccessible> accessible;
  VARIANT which;
  VariantInit(&which);
  const HRESULT found = AccessibleObjectFromEvent(
      window, static_cast<DWORD>(object), static_cast<DWORD>(child), accessible.out(), &which);
  if (FAILED(found) || which.vt != VT_I4 || which.lVal != CHILDID_SELF) {
    g_events.push_back(event_name(event) + " of child " + std::to_string(child) + " unreadable");
    return;
  }
  g_events.push_back(event_name(event) + " " + describe(accessible.get()) + after_request());
}

// Asks `request` and prints the events the window sends in the next WATCH_MS.
void watch(HWND window, IAccessible* root, const std::vector<std::string>& request) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr, record_event,
                      process, 0, WINEVENT_OUTOFCONTEXT);
  if (hook == nullptr) fail("SetWinEventHook failed");
  g_asked_ms = GetTickCount64();
  ask(root, request);
  const ULONGLONG end = GetTickCount64() + WATCH_MS;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  UnhookWinEvent(hook);
  std::printf("ok\n");
  for (const std::string& event : g_events) std::printf("%s\n", event.c_str());
}

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) fail("usage: msaa_client TITLE COMMAND [ARGUMENTS]");
  const HWND window = FindWindowW(nullptr, pellowin::utf16(arguments[0]).c_str());
  if (window == nullptr) fail("no window titled \"" + arguments[0] + "\"");
  Ref<IAccessible> root;
  check(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(root.out())),
        "AccessibleObjectFromWindow");
  const std::string& command = arguments[1];
  const std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
  if (command == "tree") {
    print_tree(root.get(), 0);
  } else if (command == "focused") {
    print_focused(root.get());
  } else if (command == "watch") {
    watch(window, root.get(), rest);
  } else {
    ask(root.get(), std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    std::printf("ok\n");
  }
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int index = 1; index < count; ++index) {
    arguments.push_back(utf8(words[index], static_cast<int>(wcslen(words[index]))));
  }
  LocalFree(words);
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n, as on Linux
  check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  const int status = run(arguments);
  CoUninitialize();
  return status;
}
