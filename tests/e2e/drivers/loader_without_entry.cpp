// A library that stands where WebView2Loader.dll is looked for but lacks the
// environment-creation entry, as a damaged or foreign file would.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
