#include "Boundary.h"

namespace kovra {

int32_t Failed(TSession* session, TResult code, const char* message) noexcept {
  if (session == nullptr) return code;
  try {
    return session->Fail(code, message);
  } catch (...) {
    // Even logging failed (out of memory): keep at least the result for the host.
    session->LastError().KeepCode(code);
    return code;
  }
}

void FlushSafely(TSession* session) noexcept {
  if (session == nullptr) return;
  try {
    session->Log().FlushLog();
  } catch (...) {
  }
}

}  // namespace kovra
