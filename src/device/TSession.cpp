/*
 * Runs commands over the link and turns each outcome into a result, the last error and a log line.
 */
#include "device/TSession.h"

#include "device/Messages.h"
#include "device/Results.h"
#include "text/Common.h"

namespace kovra {

TSession::TSession(TLink& link, TLog& log, const TMsgList& messages)
    : link_(link), log_(log), messages_(messages) {}

TResult TSession::Execute(const TCommand& command) {
  TJudgement judgement;
  // Without a reply, reply_ is not judged; the text comes from the message table instead.
  if (Transmit(command) != TLinkOutcome::Replied) {
    judgement = {Res::kNoReply, messages_.Lookup(Msg::kNoLink)};
  } else {
    judgement = JudgeReply(reply_, messages_);
  }
  // Set on success too, so that an older failure does not linger.
  lastError_.Set(judgement.result, judgement.text);
  if (judgement.result != Res::kOk) {
    log_.LogLine(2, "Err. " + Cp1251ToUtf8(lastError_.Text().View()));
  }
  return judgement.result;
}

TResult TSession::Fail(TResult code, std::string_view message) {
  lastError_.Set(code, message);
  log_.LogStamped(0, CodePageToUtf8(lastError_.Text().View(), 0));
  return code;
}

}  // namespace kovra
