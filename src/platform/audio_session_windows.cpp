// The process's default audio session, which SDL's WASAPI streams join (they ask for no session
// of their own), named through the session manager of the default render endpoint: the endpoint
// that SDL opens for the default device (the console role).
#include <windows.h>
// After windows.h, which they need.
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

#include "platform/audio_session.h"
#include "platform/utf16_windows.h"

namespace pellowin {
namespace {

using Microsoft::WRL::ComPtr;

std::string failure(const char* call, HRESULT result) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: HRESULT 0x%08lX", call, static_cast<unsigned long>(result));
  return text;
}

// COM on the calling thread while it lives. SDL's audio has put the thread that started it into a
// single-threaded apartment, and that call only counts up; any other thread enters one here and
// leaves it again. A thread already in the multithreaded apartment stays there: the session's
// objects live in either, and its apartment is not ours to leave.
class ComApartment {
 public:
  ComApartment() : entered_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(entered_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool usable() const { return SUCCEEDED(entered_) || entered_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return entered_; }

 private:
  HRESULT entered_;
};

std::expected<ComPtr<IAudioSessionControl>, std::string> default_session() {
  ComPtr<IMMDeviceEnumerator> devices;
  HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&devices));
  if (FAILED(result))
    return std::unexpected(failure("CoCreateInstance(MMDeviceEnumerator)", result));
  ComPtr<IMMDevice> endpoint;
  result = devices->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
  if (FAILED(result)) return std::unexpected(failure("GetDefaultAudioEndpoint", result));
  ComPtr<IAudioSessionManager> sessions;
  result = endpoint->Activate(__uuidof(IAudioSessionManager), CLSCTX_INPROC_SERVER, nullptr,
                              reinterpret_cast<void**>(sessions.GetAddressOf()));
  if (FAILED(result)) return std::unexpected(failure("IAudioSessionManager", result));
  // No session id and no cross-process flag: the process's default session.
  ComPtr<IAudioSessionControl> session;
  result = sessions->GetAudioSessionControl(nullptr, 0, &session);
  if (FAILED(result)) return std::unexpected(failure("GetAudioSessionControl", result));
  return session;
}

}  // namespace

std::expected<void, std::string> name_audio_session(std::string_view name) {
  const ComApartment apartment;
  if (!apartment.usable()) return std::unexpected(failure("CoInitializeEx", apartment.result()));
  // Released before the apartment is left.
  const auto session = default_session();
  if (!session) return std::unexpected(session.error());
  const HRESULT result = (*session)->SetDisplayName(utf16(name).c_str(), nullptr);
  if (FAILED(result)) return std::unexpected(failure("SetDisplayName", result));
  return {};
}

}  // namespace pellowin
