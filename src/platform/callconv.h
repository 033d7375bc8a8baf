// The calling convention of the host interface: stdcall on 32-bit Windows, the default
// convention elsewhere; and the export attribute of the shared library.
#pragma once

#if defined(_WIN32)
#define KOVRA_STDCALL __stdcall
#define KOVRA_EXPORT
#else
#define KOVRA_STDCALL
#define KOVRA_EXPORT __attribute__((visibility("default")))
#endif
