// The one result type of the driver: the code an operation gives the host. Every operation
// inside returns it too, so that a result travels up unchanged to the export.
#pragma once

#include <cstdint>

namespace kovra {

namespace Res {
enum TResult : int32_t {
  kOk = 0,
  kPortNotOpened = 1,
  kNoDevice = 5,
  kNoReply = 103,
  kPrinterReports = 200,
  kBadParameters = 302,
  kBadDocument = 303,
};
}  // namespace Res

using Res::TResult;

}  // namespace kovra
