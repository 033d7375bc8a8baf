/*
 * Checks the text form of faults from both sides: good texts must parse into the expected fault
 * and survive a trip through their canonical text, and bad texts must be refused with a telling
 * reason. Both tests walk a table of cases through ParseFault, so a new fault kind or refusal
 * needs just another row.
 */
#include <gtest/gtest.h>

#include "vprinter/core/TFault.h"

namespace vp {
namespace {

TEST(FaultText, ReadsEveryKindWithItsArgumentTriggerAndCount) {
  using K = TFaultKind;
  using T = TFaultTrigger;
  constexpr uint32_t F = TFault::kForever;
  // The initialisers give kind, trigger, trigger value, count and argument. The number after ':'
  // lands by kind: "nak:3" sets the count to 3, while "syn:2000" keeps the count at 1 and sets the
  // argument to 2000.
  struct {
    const char* text;
    TFault expected;
  } cases[] = {
      {"nak:3", {K::Nak, T::Now, 0, 3, 0}},
      {"nak", {K::Nak, T::Now, 0, 1, 0}},
      {" NAK:3@CMD=13 ", {K::Nak, T::Command, 13, 3, 0}},
      {"silence:2", {K::Silence, T::Now, 0, 2, 0}},
      {"foreign@frame=4", {K::Foreign, T::Frame, 4, 1, 0}},
      {"noreply*2", {K::NoReply, T::Now, 0, 2, 0}},
      {"syn:2000", {K::Syn, T::Now, 0, 1, 2000}},
      {"delay:1500@cmd=0*forever", {K::Delay, T::Command, 0, F, 1500}},
      {"badcs:1", {K::BadChecksum, T::Now, 0, 1, 0}},
      {"badcs:forever", {K::BadChecksum, T::Now, 0, F, 0}},
      {"toolong", {K::TooLong, T::Now, 0, 1, 0}},
      {"status:0x02@cmd=39", {K::Status, T::Command, 39, 1, 2}},
      {"error:21@cmd=9", {K::Error, T::Command, 9, 1, 21}},
      {"status:0x80@cmd=13*2", {K::Status, T::Command, 13, 2, 0x80}},
      {"power-off", {K::PowerOff, T::Now, 0, 1, 0}},
      {"power-off@cmd=16", {K::PowerOff, T::Command, 16, 1, 0}},
      {"power-off-after:5", {K::PowerOffAfter, T::Now, 0, 1, 5}},
      {"power-on", {K::PowerOn, T::Now, 0, 1, 0}},
      {"paper-out@frame=7", {K::PaperOut, T::Frame, 7, 1, 0}},
      {"paper-in", {K::PaperIn, T::Now, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto f = ParseFault(c.text, &error);
    // A fatal check, because the next lines dereference the result.
    ASSERT_TRUE(f) << c.text << ": " << error;
    EXPECT_EQ(*f, c.expected) << c.text;
    // The canonical text reads back to the same fault.
    const auto again = ParseFault(FaultToString(*f));
    ASSERT_TRUE(again) << FaultToString(*f);
    // Faults are compared, not texts: " NAK:3@CMD=13 " has spaces and capitals that need not come
    // back from FaultToString.
    EXPECT_EQ(*again, *f) << FaultToString(*f);
  }
}

TEST(FaultText, BadTextsGetAClearReason) {
  struct {
    const char* text;
    // A fragment that must occur somewhere in the error, so the wording around it may change
    // freely.
    const char* reason;
  } cases[] = {
      {"", "empty fault text"},
      {"   ", "empty fault text"},
      {"bogus:1", "unknown kind 'bogus'"},
      {"nak:0", "bad count '0'"},
      {"nak:lots", "bad count 'lots'"},
      {"syn", "needs a duration in ms"},
      {"syn:fast", "bad number 'fast'"},
      {"syn:0", "at least 1 ms"},
      {"status:0x100", "fit in a byte"},
      {"status:0", "must not be 0"},
      {"error:0", "error 0 means no error"},
      {"error", "needs a printer error number"},
      {"nak@cmd=300", "command codes go from 0 to 255"},
      {"nak@frame=0", "counted from 1"},
      {"nak@cmd", "needs a number"},
      {"nak@when=3", "unknown trigger 'when=3'"},
      {"power-on@frame=3", "a printer that is off counts no frames"},
      {"power-off:3", "takes no ':' argument"},
      {"power-off-after", "needs a number of frames"},
      {"power-off-after:0", "at least 1 frame"},
      {"power-off-after:2@cmd=1", "takes no '@' trigger"},
      {"paper-out*2", "takes no '*' count"},
      {"nak:2*3", "give the count once"},
      {"badcs*0", "bad count '0'"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Not fatal, so one wrongly accepted text does not hide the rows after it.
    EXPECT_FALSE(ParseFault(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
  }
}

}  // namespace
}  // namespace vp
