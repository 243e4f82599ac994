// The audio endpoints' session managers as Windows has them, for tests/windows/audio_session_test:
// Wine 8's keep nothing (SetDisplayName and GetDisplayName answer E_NOTIMPL). The test registers
// this DLL as the server of the device enumerator (CLSID_MMDeviceEnumerator) in the Wine prefix.
// It hands out Wine's own enumerator, endpoints and streams, except that the session manager of an
// endpoint got by GetDefaultAudioEndpoint or GetDevice is its own: each session keeps the display
// name it is given, per endpoint and session id, as Windows does. Each name given becomes one line
// in the file that PELLOWIN_FAKE_AUDIO_SESSIONS_LOG names, as the session reads it back with
// GetDisplayName:
//   "ENDPOINT, SESSION: display name "NAME""
// ENDPOINT is "default output" for the render endpoint that GetDefaultAudioEndpoint gave (for
// any role), "default input" for the capture one, "endpoint ID" for one that GetDevice gave;
// SESSION is "default session" for the process's default one (no session id and no stream flags),
// else "session GUID flags 0xFLAGS".
#include <windows.h>
// After windows.h, which they need.
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
  converted.pop_back();  // the terminating zero
  return converted;
}

std::string guid_text(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return utf8(text);
}

void write_down(const std::string& line) {
  const char* path = std::getenv("PELLOWIN_FAKE_AUDIO_SESSIONS_LOG");
  if (path == nullptr) return;
  FILE* log = std::fopen(path, "ab");
  if (log == nullptr) return;
  std::fprintf(log, "%s\n", line.c_str());
  std::fclose(log);
}

// The display names of the process's sessions, by endpoint and session.
std::mutex g_names_mutex;
std::map<std::string, std::wstring> g_names;  // guarded by g_names_mutex

// The IUnknown part of this DLL's objects, which answer for `Interface` and its bases.
template <class Interface, class... Bases>
class Object : public Interface {
 public:
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, __uuidof(Interface)) ||
        (IsEqualIID(id, __uuidof(Bases)) || ...)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    return query_further(id, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Interfaces other than its own: none, unless the object stands for one of Wine's.
  virtual HRESULT query_further(REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<ULONG> references_ = 1;
};

class SessionControl final : public Object<IAudioSessionControl> {
 public:
  explicit SessionControl(std::string key) : key_(std::move(key)) {}

  HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override {
    if (state == nullptr) return E_POINTER;
    *state = AudioSessionStateInactive;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    std::lock_guard lock(g_names_mutex);
    const std::wstring& kept = g_names[key_];
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((kept.size() + 1) * sizeof(wchar_t)));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::copy_n(kept.c_str(), kept.size() + 1, *name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR name, LPCGUID) override {
    if (name == nullptr) return E_POINTER;
    {
      std::lock_guard lock(g_names_mutex);
      g_names[key_] = name;
    }
    LPWSTR kept = nullptr;
    if (FAILED(GetDisplayName(&kept))) return E_OUTOFMEMORY;
    write_down(key_ + ": display name \"" + utf8(kept) + "\"");
    CoTaskMemFree(kept);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents*) override {
    return S_OK;
  }

 private:
  std::string key_;
};

class SessionManager final : public Object<IAudioSessionManager2, IAudioSessionManager> {
 public:
  explicit SessionManager(std::string endpoint) : endpoint_(std::move(endpoint)) {}

  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID session, DWORD flags,
                                                   IAudioSessionControl** out) override {
    if (out == nullptr) return E_POINTER;
    const bool default_session = (session == nullptr || IsEqualGUID(*session, GUID_NULL));
    char flags_text[16];
    std::snprintf(flags_text, sizeof flags_text, "0x%lX", static_cast<unsigned long>(flags));
    const std::string which =
        default_session && flags == 0
            ? "default session"
            : "session " + (session == nullptr ? guid_text(GUID_NULL) : guid_text(*session)) +
                  " flags " + flags_text;
    *out = new SessionControl(endpoint_ + ", " + which);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR,
                                                     IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification*) override {
    return E_NOTIMPL;
  }

 private:
  std::string endpoint_;
};

// One of Wine's endpoints, with this DLL's session manager; it holds the reference it is given.
class Device final : public Object<IMMDevice> {
 public:
  Device(IMMDevice* wine, std::string name) : wine_(wine), name_(std::move(name)) {}
  ~Device() override { wine_->Release(); }

  HRESULT STDMETHODCALLTYPE Activate(REFIID id, DWORD context, PROPVARIANT* parameters,
                                     void** out) override {
    if (!IsEqualIID(id, __uuidof(IAudioSessionManager)) &&
        !IsEqualIID(id, __uuidof(IAudioSessionManager2))) {
      return wine_->Activate(id, context, parameters, out);
    }
    if (out == nullptr) return E_POINTER;
    auto* sessions = new SessionManager(name_);
    const HRESULT result = sessions->QueryInterface(id, out);
    sessions->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** out) override {
    return wine_->OpenPropertyStore(access, out);
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override { return wine_->GetId(id); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override { return wine_->GetState(state); }

 protected:
  // IMMEndpoint and the like: Wine's device's own.
  HRESULT query_further(REFIID id, void** out) override { return wine_->QueryInterface(id, out); }

 private:
  IMMDevice* wine_;
  std::string name_;
};

std::string endpoint_id(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id))) return "?";
  std::string text = utf8(id);
  CoTaskMemFree(id);
  return text;
}

class Enumerator final : public Object<IMMDeviceEnumerator> {
 public:
  explicit Enumerator(IMMDeviceEnumerator* wine) : wine_(wine) {}
  ~Enumerator() override { wine_->Release(); }

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                               IMMDeviceCollection** out) override {
    return wine_->EnumAudioEndpoints(flow, mask, out);
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                    IMMDevice** out) override {
    const HRESULT result = wine_->GetDefaultAudioEndpoint(flow, role, out);
    if (FAILED(result)) return result;
    *out = new Device(*out, flow == eRender ? "default output" : "default input");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override {
    const HRESULT result = wine_->GetDevice(id, out);
    if (FAILED(result)) return result;
    *out = new Device(*out, "endpoint " + endpoint_id(*out));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return wine_->RegisterEndpointNotificationCallback(client);
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return wine_->UnregisterEndpointNotificationCallback(client);
  }

 private:
  IMMDeviceEnumerator* wine_;
};

using GetClassObject = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

// Wine's enumerator, from Wine's own server of the class.
HRESULT wine_enumerator(IMMDeviceEnumerator** out) {
  static const HMODULE wine = LoadLibraryW(L"mmdevapi.dll");
  if (wine == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  const auto get_class_object = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(wine, "DllGetClassObject")));
  if (get_class_object == nullptr) return E_NOINTERFACE;
  IClassFactory* factory = nullptr;
  HRESULT result = get_class_object(__uuidof(MMDeviceEnumerator), IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory));
  if (FAILED(result)) return result;
  result = factory->CreateInstance(nullptr, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(out));
  factory->Release();
  return result;
}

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
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IMMDeviceEnumerator* wine = nullptr;
    if (const HRESULT result = wine_enumerator(&wine); FAILED(result)) return result;
    auto* enumerator = new Enumerator(wine);
    const HRESULT result = enumerator->QueryInterface(id, out);
    enumerator->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID id, void** out) {
  if (!IsEqualCLSID(clsid, __uuidof(MMDeviceEnumerator))) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(id, out);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }
