// Reads back what Windows shows of the program and its shortcut, for the tests of tests/windows:
//   resource_reader version FILE   the version resource: "Name=value" lines, "Fixed=a.b.c.d"
//   resource_reader manifest FILE  the application manifest, as compiled in
//   resource_reader shortcut LINK  the shortcut's "Target=" and "AppUserModelID=" lines
// Prints to standard output; exits with 1 and a line on standard error when it cannot.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Before the shell's headers, so that the property key is defined here rather than imported.
#include <initguid.h>
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// With -1 the count includes the terminating null: "é" gives 3, so the string gets 2 characters.
// The second call writes all 3 bytes, the last being a null over the string's own terminator.
// Empty text (count 1) and a failed conversion (count 0) both give an empty string.
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Returns 1 so that a caller can hand the result straight on as the exit code. The number printed
// is the thread's last Win32 error.
int fail(const std::string& what) {
  std::fprintf(stderr, "%s (error %lu)\n", what.c_str(), GetLastError());
  return 1;
}

int print_version(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return fail("no version resource");
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return fail("GetFileVersionInfoW");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueW hands back pointers into the block, so nothing here is freed and the block has
  // to outlive every use of them.
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    // Each DWORD packs two 16-bit parts, the high one first: 0x00010002 prints as 1.2.
    std::printf("Fixed=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
  for (const wchar_t* name :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
        L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    // Only the string table under this one language and code page key is searched. A name it lacks
    // prints no line and is not an error.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    wchar_t* value = nullptr;
    if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
      std::printf("%s=%s\n", utf8(name).c_str(), utf8(value).c_str());
    }
  }
  return 0;
}

int print_manifest(const wchar_t* file) {
  // Mapped as data, so none of the file's code runs.
  HMODULE module =
      LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return fail("LoadLibraryExW");
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (!found) return fail("no manifest resource");
  const DWORD size = SizeofResource(module, found);
  const void* bytes = LockResource(LoadResource(module, found));
  if (!bytes) return fail("LoadResource");
  // The resource has a size but no promised terminator, hence fwrite. Its bytes lie in the mapped
  // module, so they are written before FreeLibrary.
  std::fwrite(bytes, 1, size, stdout);
  FreeLibrary(module);
  return 0;
}

int print_shortcut(const wchar_t* file) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("CoInitializeEx");
  IShellLinkW* link = nullptr;
  if (FAILED(
          CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) {
    return fail("CoCreateInstance(ShellLink)");
  }
  IPersistFile* persist = nullptr;
  // Both interfaces belong to one shell link object: loading through this one fills what GetPath
  // and the property store then read.
  if (FAILED(link->QueryInterface(IID_PPV_ARGS(&persist))) ||
      FAILED(persist->Load(file, STGM_READ))) {
    return fail("loading the shortcut");
  }
  wchar_t target[MAX_PATH] = {};
  // SLGP_RAWPATH leaves environment variables in the path unexpanded.
  if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
    std::printf("Target=%s\n", utf8(target).c_str());
  }
  IPropertyStore* properties = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&properties)))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // A shortcut without the property can still succeed here with an empty value, so the type is
    // checked before the string is read.
    if (SUCCEEDED(properties->GetValue(PKEY_AppUserModel_ID, &value)) && value.vt == VT_LPWSTR) {
      std::printf("AppUserModelID=%s\n", utf8(value.pwszVal).c_str());
    }
    // Frees the string the value holds, so it comes after the printing.
    PropVariantClear(&value);
    properties->Release();
  }
  // Every interface is released before CoUninitialize, which may unload the code behind them.
  persist->Release();
  link->Release();
  CoUninitialize();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return fail("usage: resource_reader version|manifest|shortcut FILE");
  const std::wstring command = argv[1];
  if (command == L"version") return print_version(argv[2]);
  if (command == L"manifest") return print_manifest(argv[2]);
  if (command == L"shortcut") return print_shortcut(argv[2]);
  return fail("unknown command");
}
