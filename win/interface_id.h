// Windows only. Interface ids as compile-time values, so that COM objects of
// our own can answer QueryInterface without the compiler's __uuidof, which
// MinGW does not know for interfaces declared outside its headers.
#pragma once

#include <windows.h>
// IUnknown, which windows.h leaves out under WIN32_LEAN_AND_MEAN.
#include <unknwn.h>

namespace kolvera {

template <typename I>
struct InterfaceIdMissing;

// The interface id of I, for QueryInterface and for answering it:
// QueryInterface(kolvera::interfaceId<ICoreWebView2>, ...). Each interface's
// declaration gives its id as a specialisation; using it with an interface
// that has none fails to compile.
template <typename I>
inline constexpr IID interfaceId = InterfaceIdMissing<I>::value;

template <>
inline constexpr IID interfaceId<IUnknown> = {
    0x00000000,
    0x0000,
    0x0000,
    {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace kolvera
