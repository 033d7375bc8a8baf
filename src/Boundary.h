// The one boundary between the host and the driver: every export runs its operation here.
// Whatever the operation throws becomes the call's result, and, when there is an instance to
// keep it, its last error with a stamped level-0 line. The log is flushed after the
// operation. Nothing thrown gets out to the host.
#pragma once

#include <cstdint>
#include <exception>

#include "Result.h"
#include "device/TSession.h"

namespace kovra {

// The result of a failed operation, and its message when the failure brings none.
struct TFailure {
  TResult code;
  const char* text;
};
constexpr TFailure kParameterFailure{Res::kBadParameters, "Unreadable parameters"};
constexpr TFailure kOperationFailure{Res::kBadDocument, "Unexpected failure in the driver"};

// Keeps the failure in the session (if any); returns its code.
int32_t Failed(TSession* session, TResult code, const char* message) noexcept;
void FlushSafely(TSession* session) noexcept;

// `session` may be null, or be set by the operation itself (an instance it creates); so may
// `failure` change as the operation goes on.
template <class Operation>
int32_t Guarded(TSession* const& session, const TFailure& failure, Operation&& operation) noexcept {
  int32_t result = failure.code;
  try {
    result = operation();
  } catch (const std::exception& e) {
    result = Failed(session, failure.code, e.what());
  } catch (...) {
    result = Failed(session, failure.code, failure.text);
  }
  FlushSafely(session);
  return result;
}

}  // namespace kovra
