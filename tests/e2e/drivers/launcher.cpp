// Starts a program with changed environment variables and exits with its
// exit status. The Wine loader sets some variables (AppData among them)
// itself, so only a Windows process can give a child other values.
//
// Usage: launcher [--limited-token]
//                 [--no-standard-handles | --stderr-file PATH]
//                 NAME=VALUE... -- program.exe [argument...]
// Letter case of NAME is kept as given; an empty VALUE removes the variable.
// The child gets the launcher's standard handles, except:
//   --no-standard-handles  none at all and no console, as a program started
//                          from the desktop has;
//   --stderr-file PATH     standard error on a file created (emptied) here,
//                          standard input and output none.
// --limited-token starts the child with the limited token linked to the
// launcher's elevated one, as Windows starts a program of an administrator
// who did not choose "Run as administrator" (under Wine every process is
// elevated otherwise); the child's TokenElevation is then 0. Without a
// linked token the launcher fails (status 124) rather than start the child
// elevated.
#include <windows.h>

#include <string>

namespace {

// The primary token of the limited side of the launcher's own token, or
// null.
HANDLE limitedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
    return nullptr;
  }
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  const bool gotLinked = GetTokenInformation(own, TokenLinkedToken, &linked,
                                             sizeof linked, &size) != 0;
  CloseHandle(own);
  if (!gotLinked || !linked.LinkedToken) return nullptr;
  HANDLE primary = nullptr;
  const bool duplicated =
      DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr,
                       SecurityImpersonation, TokenPrimary, &primary) != 0;
  CloseHandle(linked.LinkedToken);
  if (!duplicated) return nullptr;
  TOKEN_ELEVATION elevation{};
  if (!GetTokenInformation(primary, TokenElevation, &elevation,
                           sizeof elevation, &size) ||
      elevation.TokenIsElevated) {
    CloseHandle(primary);
    return nullptr;
  }
  return primary;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  bool noStandardHandles = false;
  const wchar_t* stderrFile = nullptr;
  HANDLE token = nullptr;
  if (i < argc && lstrcmpW(argv[i], L"--limited-token") == 0) {
    token = limitedToken();
    if (!token) return 124;
    ++i;
  }
  if (i < argc && lstrcmpW(argv[i], L"--no-standard-handles") == 0) {
    noStandardHandles = true;
    ++i;
  } else if (i + 1 < argc && lstrcmpW(argv[i], L"--stderr-file") == 0) {
    stderrFile = argv[i + 1];
    i += 2;
  }
  for (; i < argc && lstrcmpW(argv[i], L"--") != 0; ++i) {
    std::wstring assignment = argv[i];
    size_t equals = assignment.find(L'=');
    if (equals == std::wstring::npos || equals == 0) return 120;
    std::wstring name = assignment.substr(0, equals);
    std::wstring value = assignment.substr(equals + 1);
    // Removing first keeps the name's letter case exactly as given.
    SetEnvironmentVariableW(name.c_str(), nullptr);
    if (!value.empty()) SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  if (i + 1 >= argc) return 121;
  std::wstring commandLine = L"\"" + std::wstring(argv[i + 1]) + L"\"";
  // Further arguments are passed on, each quoted (none holds a quote).
  for (int next = i + 2; next < argc; ++next) {
    commandLine += L" \"" + std::wstring(argv[next]) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  DWORD flags = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (noStandardHandles) {
    // Null handles, and no console to find them through.
    flags = DETACHED_PROCESS;
  } else if (stderrFile) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    file = CreateFileW(stderrFile, GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 123;
    startup.hStdError = file;
  } else {
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  const BOOL started =
      token ? CreateProcessAsUserW(token, argv[i + 1], commandLine.data(),
                                   nullptr, nullptr, !noStandardHandles, flags,
                                   nullptr, nullptr, &startup, &process)
            : CreateProcessW(argv[i + 1], commandLine.data(), nullptr, nullptr,
                             !noStandardHandles, flags, nullptr, nullptr,
                             &startup, &process);
  if (token) CloseHandle(token);
  if (!started) return 122;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
