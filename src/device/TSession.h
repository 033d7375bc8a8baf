// What the documents see of a device instance: commands executed and judged, the reply of
// the last one, the last error, the passwords and the log.
#pragma once

#include <cstdint>
#include <string_view>

#include "Result.h"
#include "device/TMsgList.h"
#include "link/TCommand.h"
#include "link/TLink.h"
#include "link/TReply.h"
#include "log/TLog.h"
#include "text/ShortString.h"

namespace kovra {

// The code and the text (code page 1251) of the last failure; 0 and empty after success.
class TLastError {
 public:
  int32_t Code() const { return code_; }
  const ShortString& Text() const { return text_; }
  void Set(int32_t code, std::string_view text) {
    code_ = code;
    text_ = text;
  }
  void Clear() { Set(0, {}); }
  // Only the code, when not even the text can be kept.
  void KeepCode(int32_t code) noexcept { code_ = code; }

 private:
  int32_t code_ = 0;
  ShortString text_;
};

struct TPasswords {
  int32_t report = 0;    // PswReport: the reports
  int32_t cashier0 = 0;  // PswCashier0: the cashier's name
};

class TSession {
 public:
  TSession(TLink& link, TLog& log, const TMsgList& messages);
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // A new command with the next sequence letter.
  TCommand BeginCommand(uint8_t code) { return TCommand(sequence_.Next(), code); }
  // Transmits the command and judges the reply; a failure is the last error and a log line.
  TResult Execute(const TCommand& command);
  // Only the exchange, judged by nobody.
  TLinkOutcome Transmit(const TCommand& command) { return link_.Transmit(command, reply_); }
  // The reply to the last command transmitted.
  const TReply& Reply() const { return reply_; }

  // Sets the last error and logs its text as a stamped level-0 line.
  TResult Fail(TResult code, std::string_view message);
  TLastError& LastError() { return lastError_; }
  const TLastError& LastError() const { return lastError_; }

  const TPasswords& Passwords() const { return passwords_; }
  void SetPasswords(const TPasswords& passwords) { passwords_ = passwords; }

  TLog& Log() { return log_; }
  const TMsgList& Messages() const { return messages_; }

 private:
  TLink& link_;
  TLog& log_;
  const TMsgList& messages_;
  TSequence sequence_;
  TReply reply_;
  TLastError lastError_;
  TPasswords passwords_;
};

}  // namespace kovra
