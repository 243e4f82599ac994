// A taskbar list (CLSID_TaskbarList) that writes down the preview buttons it is given, for
// tests/windows/media_keys_test.cpp: Wine's own draws nothing and keeps nothing. The test
// registers this DLL as the class's server in the Wine prefix, for the program to load as
// Explorer's; each button it is given, added or updated, becomes one line in the file that
// PELLOWIN_FAKE_TASKBAR_LOG names: "add TOOLTIP" or "update TOOLTIP", with " icon" when it has one.
#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Converts zero-terminated UTF-16 text in two calls: the first only measures, the second fills the
// string. A length of -1 makes both count the terminating zero, so L"Play" measures 5 and comes
// back as 4 bytes. Empty text measures 1 and a failed conversion 0; both give an empty string.
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();  // the terminating zero
  return converted;
}

// Writes one line for each button, and nothing when the variable is unset, the array is null or
// the file cannot be opened. The log is opened and closed within each call, so the test can read
// finished lines while the program still runs.
void write_down(const char* how, UINT count, const THUMBBUTTON* buttons) {
  const char* path = std::getenv("PELLOWIN_FAKE_TASKBAR_LOG");
  if (path == nullptr || buttons == nullptr) return;
  // Appending keeps the lines of earlier calls; binary mode keeps "\n" from becoming "\r\n", as
  // the test compares the whole text.
  FILE* log = std::fopen(path, "ab");
  if (log == nullptr) return;
  for (UINT index = 0; index < count; ++index) {
    const THUMBBUTTON& button = buttons[index];
    // dwMask tells which fields the caller filled in, so szTip and hIcon are read only under their
    // flags. A button with an icon but no tooltip gives "add  icon", with two spaces.
    const std::string tip = (button.dwMask & THB_TOOLTIP) != 0 ? utf8(button.szTip) : "";
    const bool icon = (button.dwMask & THB_ICON) != 0 && button.hIcon != nullptr;
    std::fprintf(log, "%s %s%s\n", how, tip.c_str(), icon ? " icon" : "");
  }
  std::fclose(log);
}

class TaskbarList final : public ITaskbarList3 {
 public:
  // The interfaces form a single inheritance chain, so one pointer answers for all four. The
  // reference added here belongs to the caller.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, __uuidof(ITaskbarList)) ||
        IsEqualIID(id, __uuidof(ITaskbarList2)) || IsEqualIID(id, __uuidof(ITaskbarList3))) {
      *out = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken from the decrement itself: only one thread can see it reach zero, and no
    // member is read after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  // The window is ignored: buttons of all windows go to the same log.
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT count, LPTHUMBBUTTON buttons) override {
    write_down("add", count, buttons);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT count,
                                                  LPTHUMBBUTTON buttons) override {
    write_down("update", count, buttons);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  // Starts at 1 for the creator, which must release that reference itself.
  std::atomic<ULONG> references_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because g_factory has static storage: Release must never delete it,
  // and QueryInterface has no need to call AddRef.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* list = new TaskbarList;
    const HRESULT result = list->QueryInterface(id, out);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1, which is
    // the caller's; after a failed one it goes from 1 to 0 and the list deletes itself.
    list->Release();
    return result;
  }
  // No lock count is needed, since DllCanUnloadNow always refuses.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID id, void** out) {
  if (!IsEqualCLSID(clsid, CLSID_TaskbarList)) return CLASS_E_CLASSNOTAVAILABLE;
  // Hands out the one shared factory; an interface it lacks gives E_NOINTERFACE.
  return g_factory.QueryInterface(id, out);
}

// Live lists are not counted, so COM is always told to keep the DLL loaded; unloading it would
// leave their method pointers dangling.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
