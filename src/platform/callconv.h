// The calling convention of the host interface, as the public header gives it: stdcall on
// 32-bit Windows, the default convention elsewhere (64-bit Windows has only one).
#pragma once

#include "kovrat5.h"

#define KOVRA_STDCALL KOVRAT5_CALL
