// Starts a program with changed environment variables and exits with its
// exit status. The Wine loader sets some variables (AppData among them)
// itself, so only a Windows process can give a child other values.
//
// Usage: launcher [--no-standard-handles | --stderr-file PATH]
//                 NAME=VALUE... -- program.exe [argument...]
// Letter case of NAME is kept as given; an empty VALUE removes the variable.
// The child gets the launcher's standard handles, except:
//   --no-standard-handles  none at all and no console, as a program started
//                          from the desktop has;
//   --stderr-file PATH     standard error on a file created (emptied) here,
//                          standard input and output none.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  int i = 1;
  bool noStandardHandles = false;
  const wchar_t* stderrFile = nullptr;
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
  if (!CreateProcessW(argv[i + 1], commandLine.data(), nullptr, nullptr,
                      !noStandardHandles, flags, nullptr, nullptr, &startup,
                      &process)) {
    return 122;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
