// The lines of the message table the driver shows, by their number (TMsgList::Lookup). The
// printer's own error n is line kPrinterErrors + n.
#pragma once

namespace kovra::Msg {

constexpr int kNoLink = 1;  // "Немає зв'язку з фiскальним реєстратором"
constexpr int kError = 2;            // "Помилка", before the printer's error number
constexpr int kNotReady = 4;         // "Принтер не готовий"
constexpr int kNoPaper = 5;          // "Немає папiру в принтерi"
constexpr int kFatal = 6;            // "Фатальний збiй"
constexpr int kCallService = 7;      // "Звернiться до сервiсного-центру"
constexpr int kClockFault = 8;       // "Помилка годинника"
constexpr int kNoDisplay = 9;        // "Не пiдключено дисплей"
constexpr int kShiftExpired = 10;    // "Привищення тривалостi змiни"
constexpr int kPowerFault = 11;      // "Збiй напруги живлення"
constexpr int kNoSuchFunction = 12;  // "Функцiя не iснує"
constexpr int kPrinterErrors = 20;

// The printer's errors the judgement of a reply names itself.
constexpr int kErrorFiscalMemoryFault = 4;
constexpr int kErrorFiscalMemoryFull = 8;
constexpr int kErrorNotInThisMode = 16;

}  // namespace kovra::Msg
