#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

// Whether the test runs under wine, which passes itself off as Windows: its
// ntdll alone has this export.
inline bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
