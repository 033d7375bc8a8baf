// Judging a reply: the result code and the message (code page 1251) the host gets for it.
#pragma once

#include <string>

#include "Result.h"
#include "device/TMsgList.h"
#include "link/TReply.h"

namespace kovra {

struct TJudgement {
  TResult result = Res::kOk;
  std::string text;
};

// The judgement of a reply to a command (the status request's own conditions are no failure).
TJudgement JudgeReply(const TReply& reply, const TMsgList& messages);

// The message for the status bits of a reply; empty when none is set.
std::string DescribeStatus(const TReply& reply, const TMsgList& messages);

}  // namespace kovra
