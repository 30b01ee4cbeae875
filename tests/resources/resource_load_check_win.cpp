// Reads Kolvera.exe's resources through Windows' own loaders, which is how
// the shell and the window class see them: the icon group by id 1 in the
// neutral language, the image Windows picks for each size, the version
// record's texts and the manifest's settings as the activation context
// reads them.
//
// Under Wine every process reports per-monitor DPI awareness with or
// without a manifest, so the process's awareness tells nothing here; the
// manifest's setting is read back from its activation context instead.
//
//   resource_load_check.exe PATH_TO_KOLVERA_EXE VERSION
// VERSION is the four numbers the build took from the VERSION file.
// Exit status 0 when every check holds; each failure is written to
// standard error.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const char* what, const wchar_t* detail = L"") {
  std::fwprintf(stderr, L"FAILED: %hs %ls\n", what, detail);
  ++failures;
}

struct ModuleCloser {
  HMODULE module;
  ~ModuleCloser() {
    if (module) FreeLibrary(module);
  }
};

struct IconCloser {
  HICON icon;
  ~IconCloser() {
    if (icon) DestroyIcon(icon);
  }
};

struct ActCtxCloser {
  HANDLE context;
  ~ActCtxCloser() {
    if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
  }
};

// Width of an icon's colour bitmap, or 0.
int iconWidth(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  const HBITMAP shape = info.hbmColor ? info.hbmColor : info.hbmMask;
  const int width =
      GetObjectW(shape, sizeof bitmap, &bitmap) ? bitmap.bmWidth : 0;
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return width;
}

void checkIcons(const wchar_t* exe) {
  ModuleCloser data{LoadLibraryExW(
      exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
  if (!data.module) return fail("cannot load as data file:", exe);

  const HRSRC found =
      FindResourceExW(data.module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1),
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (!found) return fail("no language-neutral icon group 1");
  const HGLOBAL loaded = LoadResource(data.module, found);
  auto* group = static_cast<BYTE*>(LockResource(loaded));
  if (!group) return fail("icon group 1 does not load");

  constexpr int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    wchar_t size[16];
    std::swprintf(size, 16, L"%d", sizes[i]);
    // The image Windows would choose for an exact size request.
    const int id = LookupIconIdFromDirectoryEx(group, TRUE, sizes[i], sizes[i],
                                               LR_DEFAULTCOLOR);
    if (id != i + 1) fail("wrong image chosen for size", size);

    IconCloser icon{static_cast<HICON>(
        LoadImageW(data.module, MAKEINTRESOURCEW(1), IMAGE_ICON, sizes[i],
                   sizes[i], LR_DEFAULTCOLOR))};
    if (!icon.icon) {
      fail("LoadImageW gives no icon of size", size);
    } else if (iconWidth(icon.icon) != sizes[i]) {
      fail("LoadImageW gives an icon of another width for size", size);
    }
  }

  // The window class asks for the default size in shared mode.
  const auto shared = static_cast<HICON>(
      LoadImageW(data.module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                 LR_DEFAULTSIZE | LR_SHARED));
  if (!shared) {
    fail("no icon in the default size");
  } else if (iconWidth(shared) != GetSystemMetrics(SM_CXICON)) {
    fail("the default-size icon is not SM_CXICON wide");
  }
}

std::wstring versionText(const std::vector<BYTE>& record, const wchar_t* key) {
  std::wstring path = L"\\StringFileInfo\\040904b0\\";
  path += key;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), path.c_str(), &value, &length) || !value)
    return L"<missing>";
  return static_cast<const wchar_t*>(value);
}

void checkVersion(const wchar_t* exe, const wchar_t* version) {
  unsigned words[4] = {};
  wchar_t end = 0;
  if (std::swscanf(version, L"%u.%u.%u.%u%lc", &words[0], &words[1], &words[2],
                   &words[3], &end) != 4)
    return fail("the version argument is not four numbers:", version);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe, &ignored);
  if (size == 0) return fail("no version record");
  std::vector<BYTE> record(size);
  if (!GetFileVersionInfoW(exe, 0, size, record.data()))
    return fail("version record does not load");

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), L"\\", &value, &length) ||
      length < sizeof(VS_FIXEDFILEINFO))
    return fail("no fixed version part");
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const DWORD high = words[0] << 16 | words[1];
  const DWORD low = words[2] << 16 | words[3];
  if (fixed->dwSignature != 0xFEEF04BD || fixed->dwFileVersionMS != high ||
      fixed->dwFileVersionLS != low || fixed->dwProductVersionMS != high ||
      fixed->dwProductVersionLS != low || fixed->dwFileOS != VOS_NT_WINDOWS32 ||
      fixed->dwFileType != VFT_APP)
    fail("fixed version part");

  if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &value,
                      &length) ||
      length != 4 || static_cast<const WORD*>(value)[0] != 0x0409 ||
      static_cast<const WORD*>(value)[1] != 0x04B0)
    fail("translation is not 0x0409, 0x04B0");

  struct Expected {
    const wchar_t* key;
    const wchar_t* text;
  };
  // The copyright sign must arrive as U+00A9, not as the two characters a
  // wrong code page would make of its UTF-8 bytes.
  const Expected expected[] = {
      {L"CompanyName", L"Kolvera"},
      {L"FileDescription", L"Kolvera Messenger"},
      {L"FileVersion", version},
      {L"InternalName", L"Kolvera"},
      {L"LegalCopyright", L"\u00a9 2026 Kolvera"},
      {L"OriginalFilename", L"Kolvera.exe"},
      {L"ProductName", L"Kolvera"},
      {L"ProductVersion", version},
  };
  for (const Expected& e : expected) {
    const std::wstring got = versionText(record, e.key);
    if (got != e.text) {
      const std::wstring detail = std::wstring(e.key) + L" = " + got;
      fail("version text", detail.c_str());
    }
  }
}

std::wstring manifestSetting(HANDLE context, const wchar_t* ns,
                             const wchar_t* name) {
  wchar_t buffer[128] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, ns, name, buffer, 128, &written))
    return L"<missing>";
  return buffer;
}

void checkManifest(const wchar_t* exe) {
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = exe;
  request.lpResourceName = MAKEINTRESOURCEW(1);
  ActCtxCloser context{CreateActCtxW(&request)};
  if (context.context == INVALID_HANDLE_VALUE)
    return fail("manifest 1 does not make an activation context");

  constexpr const wchar_t* settings2005 =
      L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  constexpr const wchar_t* settings2016 =
      L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  struct Expected {
    const wchar_t* ns;
    const wchar_t* name;
    const wchar_t* value;
  };
  constexpr Expected expected[] = {
      {settings2005, L"dpiAware", L"true"},
      {settings2016, L"dpiAwareness", L"permonitorv2,system"},
      {settings2016, L"longPathAware", L"true"},
  };
  for (const Expected& e : expected) {
    const std::wstring got = manifestSetting(context.context, e.ns, e.name);
    if (got != e.value) {
      const std::wstring detail = std::wstring(e.name) + L" = " + got;
      fail("manifest setting", detail.c_str());
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: resource_load_check PATH_TO_EXE VERSION\n");
    return 2;
  }
  wchar_t full[MAX_PATH];
  if (!GetFullPathNameW(argv[1], MAX_PATH, full, nullptr)) {
    std::fwprintf(stderr, L"bad path\n");
    return 2;
  }
  checkIcons(full);
  checkVersion(full, argv[2]);
  checkManifest(full);
  return failures == 0 ? 0 : 1;
}
