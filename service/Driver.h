// The driver as kovrad uses it: the hosts' one (the nine exports of the public header, found
// by name in the library, and the records they fill read into plain values). Every call for a
// device number comes from that number's worker only.
#pragma once

#include "host/Driver.h"

namespace kovrad {

using host::DialogMessage;
using host::TDriver;
using host::TDriverError;
using host::TPrinterStatus;

}  // namespace kovrad
