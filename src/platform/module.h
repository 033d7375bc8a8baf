// What the driver knows about its own module: where it lies, its handle for the host's
// dialog function, its message table, and the system's 8-bit code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kovra {

// Full path of the library's own file, as the operating system reports it.
std::string LibraryPath();

// The module handle passed to the host's dialog function (the base address on Linux).
uintptr_t LibraryModuleHandle();

// The bytes of the message table resource "MSGS" (printer code page).
std::string_view MessageResource();

// The system's 8-bit code page: GetACP() on Windows, 1251 elsewhere.
int SystemCodePage();

// Converts 8-bit text of a code page other than 1251 to UTF-16 with the system's own
// conversion. Returns the number of units written (at most capacity).
int SystemCodePageToUtf16(int codePage, const char* text, int count, char16_t* out, int capacity);

}  // namespace kovra
