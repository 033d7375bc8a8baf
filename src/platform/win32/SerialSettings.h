// The pieces of the Windows serial port that can be checked without a port.
#pragma once

#include <windows.h>

#include <string>

namespace kovra {

// The path CreateFileA gets for a port name: a bare "COMn" (any case, digits) goes through the
// device namespace, which is the only way COM10 and above open; any other name is used as given.
std::string SerialDevicePath(const std::string& name);

// 19200 baud, 8N1, binary, DTR raised, RTS low and no flow control: the flag word becomes 0x11.
// The XON/XOFF limits and the special characters keep what the port reported.
void SetPrinterLineSettings(DCB& dcb);

// Whether a failed ReadFile, WriteFile or ClearCommError with this error means that the device
// behind the handle is gone (a USB adapter unplugged, a port driver that stopped): nothing
// more will come through that handle. A time-out is not a failure of the call.
bool ErrorMeansPortGone(DWORD error);

}  // namespace kovra
