// A Windows point-of-sale host in miniature: loads KOVRAT5.dll with LoadLibrary, takes its nine
// exports by their plain names and calls them through the public header's pointer types. In a
// 32-bit process those are stdcall, and every call is checked for the stack pointer being back
// where it was; a 64-bit process has one convention, in which the caller owns the stack. Each
// scenario drives the DLL against the virtual printer on a COM port and checks results, host
// records and the logs beside the DLL. The same source builds the 32-bit and the 64-bit host.
//
//   winhost.exe DLL SCENARIO [PORT]
//
// When a scenario needs something done to the printer (power it off, pull the cable) it prints
// "ACTION <what>" and waits for a line "OK" on its input; the test script does the rest.
// Exit code 0 when every check held.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "host/Exports.h"
#include "kovrat5.h"

namespace {

// ---------------------------------------------------------------- checks

int g_failures = 0;
bool g_quiet = false;  // while the ESP check proves itself

void Fail(const char* file, int line, const char* format, ...) {
  ++g_failures;
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stdout, "FAIL %s:%d: ", file, line);
  std::vfprintf(stdout, format, args);
  std::fprintf(stdout, "\n");
  std::fflush(stdout);
  va_end(args);
}

#define CHECK(cond, ...)                                \
  do {                                                  \
    if (!(cond)) Fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define CHECK_EQ(actual, expected)                                                        \
  do {                                                                                    \
    long long a_ = static_cast<long long>(actual), e_ = static_cast<long long>(expected); \
    if (a_ != e_) Fail(__FILE__, __LINE__, "%s is %lld, expected %lld", #actual, a_, e_); \
  } while (0)

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  std::fprintf(stdout, "\n");
  std::fflush(stdout);
  va_end(args);
}

// ---------------------------------------------------------------- stdcall calls, checked

#if defined(__i386__)

// Where ESP stood before a call and where it stands after it. A callee that removes fewer or
// more argument bytes than the caller pushed (a cdecl export, a wrong argument count in the
// decoration) leaves it moved.
uint32_t g_espBefore = 0;
uint32_t g_espAfter = 0;
int g_espFaults = 0;

void ReportEsp(const char* name) {
  int32_t drift = static_cast<int32_t>(g_espAfter - g_espBefore);
  if (drift != 0) {
    ++g_espFaults;
    Fail(__FILE__, __LINE__, "%s left ESP moved by %d bytes", name, drift);
  }
}

// The saved ESP is put back in the same asm statement that reads the new one, so that nothing
// runs on a wrong stack after a mismatched callee.
#define KOVRA_SAVE_ESP() asm volatile("movl %%esp, %0" : "=m"(g_espBefore) : : "memory")
#define KOVRA_CHECK_ESP()  \
  asm volatile(            \
      "movl %%esp, %0\n\t" \
      "movl %1, %%esp"     \
      : "=m"(g_espAfter)   \
      : "m"(g_espBefore)   \
      : "memory")

template <typename R, typename... A, typename... B>
__attribute__((noinline)) R Checked(const char* name, R(KOVRAT5_CALL* fn)(A...), B... args) {
  if constexpr (std::is_void_v<R>) {
    KOVRA_SAVE_ESP();
    fn(static_cast<A>(args)...);
    KOVRA_CHECK_ESP();
    ReportEsp(name);
  } else {
    KOVRA_SAVE_ESP();
    R result = fn(static_cast<A>(args)...);
    KOVRA_CHECK_ESP();
    ReportEsp(name);
    return result;
  }
}

// Proves the check can see a mismatch with the flags this program is built with. The targets
// go through a volatile pointer so that the compiler cannot inline them and hide the mismatch.
__attribute__((noinline)) int __cdecl CdeclTwo(int a, int b) {
  return a + b;
}
__attribute__((noinline)) int __stdcall StdcallTwo(int a, int b) {
  return a * b;
}
void* volatile g_cdeclTwo = reinterpret_cast<void*>(&CdeclTwo);
void* volatile g_stdcallTwo = reinterpret_cast<void*>(&StdcallTwo);

bool EspCheckSelfTest() {
  int before = g_failures;
  g_espFaults = 0;
  g_quiet = true;
  Checked("StdcallTwo", reinterpret_cast<int(__stdcall*)(int, int)>(g_stdcallTwo), 6, 7);
  bool clean = g_espFaults == 0;
  Checked("CdeclTwo as stdcall", reinterpret_cast<int(__stdcall*)(int, int)>(g_cdeclTwo), 1, 2);
  bool sawCdecl = g_espFaults == 1;
  Checked("StdcallTwo with one argument", reinterpret_cast<int(__stdcall*)(int)>(g_stdcallTwo), 3);
  bool sawShort = g_espFaults == 2;
  g_failures = before;  // the two expected mismatches are not failures of the DLL
  g_espFaults = 0;
  g_quiet = false;
  if (!clean || !sawCdecl || !sawShort) {
    Fail(__FILE__, __LINE__, "the ESP check does not work (clean %d, cdecl %d, short %d)", clean,
         sawCdecl, sawShort);
    return false;
  }
  return true;
}

#else
// x64: the caller removes what it pushed, whatever the callee; nothing to check.
template <typename R, typename... A, typename... B>
R Checked(const char*, R (*fn)(A...), B... args) {
  return fn(static_cast<A>(args)...);
}

bool EspCheckSelfTest() {
  return true;
}
#endif

// ---------------------------------------------------------------- the DLL

// The exports as every host of ours takes them; the module handle is kept, since the dialog
// callback must be given this very module.
struct TDll : host::TExports {
  HMODULE module = nullptr;
  void* Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  }
};

TDll g_dll;
std::string g_dllPath;
std::string g_port;

bool LoadDll(const std::string& path) {
  g_dll.module = LoadLibraryA(path.c_str());
  if (!g_dll.module) {
    Fail(__FILE__, __LINE__, "LoadLibrary(%s) failed, error %lu", path.c_str(), GetLastError());
    return false;
  }
  std::string error;
  const bool ok = g_dll.Take(g_dll, error);
  CHECK(ok, "%s", error.c_str());
  return ok;
}

#define CALL(fn, ...) Checked("UFR" #fn, g_dll.fn, ##__VA_ARGS__)

// ---------------------------------------------------------------- text and files

std::string Convert(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return text;
  int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}
std::string Cp1251(const std::string& utf8) {
  return Convert(utf8, CP_UTF8, 1251);
}
std::string Utf8FromCp1251(const std::string& text) {
  return Convert(text, 1251, CP_UTF8);
}

// Reads a file the way a log viewer does, while the driver may still append to it.
bool ReadWhole(const std::string& path, std::string& out) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return true;
}

std::string ReadOrEmpty(const std::string& path) {
  std::string s;
  ReadWhole(path, s);
  return s;
}

bool WriteWhole(const std::string& path, const std::string& data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == data.size();
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

int CountOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The base path of the DLL: its full name without the extension.
std::string DllBase() {
  size_t dot = g_dllPath.rfind('.');
  size_t slash = g_dllPath.find_last_of("\\/");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return g_dllPath;
  return g_dllPath.substr(0, dot);
}
std::string LogPath(int number) {
  return DllBase() + "(" + std::to_string(number) + ").LOG";
}
std::string XmlLogPath(int number) {
  return DllBase() + "(" + std::to_string(number) + ")XML.LOG";
}

// What the log gained since a mark; lets one scenario look at one operation at a time.
struct TLogMark {
  int number;
  size_t size;
  explicit TLogMark(int n) : number(n), size(ReadOrEmpty(LogPath(n)).size()) {}
  std::string Since() const {
    std::string all = ReadOrEmpty(LogPath(number));
    return all.size() >= size ? all.substr(size) : all;
  }
};

const std::string kBom = "\xEF\xBB\xBF";

// The virtual printer's paper tape (UTF-8, LF), which the test script puts beside the DLL.
std::string Tape() {
  size_t slash = g_dllPath.find_last_of("\\/");
  return ReadOrEmpty((slash == std::string::npos ? std::string() : g_dllPath.substr(0, slash + 1)) +
                     "tape.txt");
}

// ---------------------------------------------------------------- talking to the test script

bool Action(const std::string& what) {
  Note("ACTION %s", what.c_str());
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) {
    Fail(__FILE__, __LINE__, "no answer to ACTION %s", what.c_str());
    return false;
  }
  bool ok = std::strncmp(line, "OK", 2) == 0;
  CHECK(ok, "ACTION %s answered: %s", what.c_str(), line);
  return ok;
}

// ---------------------------------------------------------------- host records

// The record's bytes as they are: this host checks the DLL's encoding itself.
struct TLastErrorBytes {
  int32_t code;
  std::string text;  // as the record carries it: 8-bit, code page 1251 for the table's texts
};

TLastErrorBytes LastError(int32_t number) {
  uint8_t record[264];
  std::memset(record, 0xCC, sizeof record);
  CALL(GetLastLogicError, number, record);
  TLastErrorBytes e;
  std::memcpy(&e.code, record + KOVRAT5_LAST_ERROR_CODE, 4);
  e.text.assign(reinterpret_cast<const char*>(record + KOVRAT5_LAST_ERROR_TEXT + 1),
                record[KOVRAT5_LAST_ERROR_TEXT]);
  CHECK(record[0] == 0xCC && record[1] == 0xCC && record[2] == 0xCC && record[3] == 0xCC,
        "UFRGetLastLogicError wrote bytes 0-3 of the record");
  return e;
}

void CheckLastError(int32_t number, int32_t code, const std::string& textUtf8, int line) {
  TLastErrorBytes e = LastError(number);
  if (e.code != code || e.text != Cp1251(textUtf8)) {
    Fail(__FILE__, line, "last error of %d is %d \"%s\", expected %d \"%s\"", number, e.code,
         Utf8FromCp1251(e.text).c_str(), code, textUtf8.c_str());
  }
}
#define CHECK_LAST_ERROR(number, code, text) CheckLastError(number, code, text, __LINE__)

struct TStatus {
  int32_t result;
  uint8_t record[96];
  uint8_t Shift() const { return record[KOVRAT5_STATUS_SHIFT]; }
  std::string Serial() const {
    return std::string(reinterpret_cast<const char*>(record + KOVRAT5_STATUS_SERIAL + 1),
                       record[KOVRAT5_STATUS_SERIAL]);
  }
  int64_t Cash() const {
    int64_t v;
    std::memcpy(&v, record + KOVRAT5_STATUS_DRAWER_CASH, 8);
    return v;
  }
};

TStatus Status(int32_t number, uint32_t flags) {
  TStatus s;
  std::memset(s.record, 0xCC, sizeof s.record);
  s.result = CALL(GetStatus, number, s.record, flags);
  return s;
}

// ---------------------------------------------------------------- documents

std::string Param(const char* name, const char* kind, const std::string& value) {
  return std::string("<Parameter Name=\"") + name + "\" " + kind + "=\"" + value + "\"/>";
}

std::string Params(const std::string& port, int logLevel) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters>" +
         Param("LogLevel", "IntegerValue", std::to_string(logLevel)) +
         Param("Port", "StringValue", port) + Param("PswReport", "IntegerValue", "0") +
         Param("PswCashier0", "IntegerValue", "0") + "</Parameters>";
}

int32_t Fiscal(int32_t number, const std::string& xml) {
  int32_t out = 12345;
  int32_t result = CALL(FiscalDocument, number, xml.c_str(), 0, &out);
  CHECK_EQ(out, 0);
  return result;
}

std::string Report(const std::string& type, const std::string& parameters = "") {
  return "<FiscalDocument DocType=\"Report\"><Report ReportType=\"" + type + "\" Parameters=\"" +
         parameters + "\"/></FiscalDocument>";
}

// ---------------------------------------------------------------- the dialog callback

struct TDialogCall {
  uintptr_t module;
  int32_t number, a, b;
  std::vector<uint8_t> record;
};

std::vector<TDialogCall> g_dialogs;
std::string g_actionOnDialog;  // sent on the first dialog, e.g. "power-on"

// The module handle is pointer-sized: 64 bits in a 64-bit host.
int32_t KOVRAT5_CALL OnDialog(kovrat5_uptr module, int32_t number, int32_t a, int32_t b,
                              void* record) {
  const uint8_t* r = static_cast<const uint8_t*>(record);
  g_dialogs.push_back({module, number, a, b, std::vector<uint8_t>(r, r + 524)});
  if (g_dialogs.size() == 1 && !g_actionOnDialog.empty()) Action(g_actionOnDialog);
  // A host that keeps failing would otherwise be held here for ever.
  if (g_dialogs.size() > 5) {
    Fail(__FILE__, __LINE__, "dialog called %zu times; giving up", g_dialogs.size());
    std::fflush(stdout);
    ExitProcess(3);
  }
  return 1;
}

void CheckDialogRecord(const TDialogCall& d, int32_t number, const std::string& textUtf8) {
  CHECK(d.module == reinterpret_cast<uintptr_t>(g_dll.module),
        "dialog module handle %llx, DLL loaded at %llx", static_cast<unsigned long long>(d.module),
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_dll.module)));
  CHECK_EQ(d.number, number);
  CHECK_EQ(d.a, 1);
  CHECK_EQ(d.b, 1);
  const std::vector<uint8_t>& r = d.record;
  uint32_t size;
  std::memcpy(&size, r.data(), 4);
  CHECK_EQ(size, 524);
  std::string text(reinterpret_cast<const char*>(&r[5]), r[4]);
  CHECK(text == Cp1251(textUtf8), "dialog text \"%s\"", Utf8FromCp1251(text).c_str());
  bool zeros = true;
  for (size_t i = 5 + r[4]; i < 516; ++i) zeros &= r[i] == 0;
  CHECK(zeros, "dialog record bytes after the text are not all 0");
  CHECK_EQ(r[516], 1);
  CHECK_EQ(r[517], 0);
  CHECK_EQ(r[518] | (r[519] << 8), 4);
  CHECK_EQ(r[520] | r[521] | r[522] | r[523], 0);
}

const char kNoLink[] = "Немає зв'язку з фiскальним реєстратором";

// A start-up against a printer that answers; no dialog expected.
bool Start(int32_t number, int logLevel = 2) {
  size_t dialogs = g_dialogs.size();
  int32_t r = CALL(Init, number, Params(g_port, logLevel).c_str(), &OnDialog, 0);
  CHECK_EQ(r, 0);
  CHECK(g_dialogs.size() == dialogs, "dialog called during a start-up with the printer on");
  return r == 0;
}

// The "...N ms" lines the link writes after a wait.
std::vector<int> WaitLines(const std::string& log) {
  std::vector<int> waits;
  for (const std::string& line : Lines(log)) {
    if (line.size() > 6 && line.compare(0, 3, "...") == 0 &&
        line.compare(line.size() - 3, 3, " ms") == 0) {
      std::string digits = line.substr(3, line.size() - 6);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
        waits.push_back(std::atoi(digits.c_str()));
    }
  }
  return waits;
}

// ---------------------------------------------------------------- scenarios

// Start-up with the printer off: the dialog is shown until it is switched on.
void ScenarioStartup() {
  g_actionOnDialog = "power-on";
  int32_t r = CALL(Init, 1, Params(g_port, 2).c_str(), &OnDialog, 0);
  CHECK_EQ(r, 0);
  CHECK(!g_dialogs.empty(), "no dialog while the printer was off");
  for (const TDialogCall& d : g_dialogs) CheckDialogRecord(d, 1, kNoLink);
  CHECK_LAST_ERROR(1, 0, "");

  std::string log = ReadOrEmpty(LogPath(1));
  CHECK(log.compare(0, 3, kBom) == 0, "the log does not start with the byte-order mark");
  CHECK(Contains(log, "Start\r\nKOVRA-T5 1.01\r\nNumber = 1\r\nLogLevel = 2\r\nPort = " + g_port +
                          "\r\n"),
        "start banner missing");
  CHECK(Contains(log, std::string(" Dialog \"") + kNoLink + "\"\r\n"), "Dialog line missing");
  CHECK(Contains(log, " FP found.\r\n"), "FP found. missing");
  CHECK(Contains(log, "Serial: KV5T-2024-000000001"), "serial line missing");
  CHECK(Contains(log, " FR Date: ") && Contains(log, " FR Time: "), "date and time lines missing");
  CHECK(Contains(log, "Cmd 0...\r\n< 10 02 41 00 BF 10 03\r\n"),
        "first status request not dumped as sent");

  CALL(Done, 1);
  CHECK(Contains(ReadOrEmpty(LogPath(1)), " Stop\r\n"), "no Stop line after UFRDone");
  CHECK_EQ(LastError(1).code, -1);  // gone from the registry
}

// A sale with item and receipt discounts and two payments, a return, a receipt without payments.
void ScenarioReceipt() {
  if (!Start(1, 3)) return;
  const std::string sale =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Оксана\"/></Header>"
      "<Receipt><Items>"
      "<Item Name=\"Молоко\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\">"
      "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes>"
      "<Discounts><Discount Name=\"Знижка\" Value=\"-150\"/></Discounts></Item>"
      "<Item Name=\"Хліб житній\" PricePerOne=\"800\" Quantity=\"2000\" Code=\"18\"/>"
      "</Items>"
      "<Discounts><Discount Name=\"Картка\" Value=\"-100\"/></Discounts>"
      "<Payments><Payment TypeIndex=\"1\" Value=\"600\"/><Payment TypeIndex=\"0\" Value=\"5000\"/>"
      "<Payment TypeIndex=\"2\" Value=\"0\"/></Payments>"
      "</Receipt></FiscalDocument>";
  TLogMark mark(1);
  CHECK_EQ(Fiscal(1, sale), 0);
  CHECK_LAST_ERROR(1, 0, "");
  std::string log = mark.Since();
  CHECK(Contains(log, "DocType = \"Receipt\"\r\n"), "DocType line missing");
  // The tax letter is Cyrillic whatever the system's code page.
  CHECK(Contains(log, "\r\nLine 17 Молоко  12.50 * 1.000 Б\r\n"), "first item line missing");
  CHECK(Contains(log, "\r\nLine 18 Хліб житній  8.00 * 2.000 А\r\n"), "second item line missing");
  CHECK(Contains(log, "\r\nDisc Знижка -1.50\r\n") && Contains(log, "\r\nDisc Картка -1.00\r\n"),
        "discount lines missing");
  CHECK(Contains(log, "\r\nTotal: 26.00\r\n"), "total line missing");
  CHECK(Contains(log, "\r\nPay  1 6.00\r\n") && Contains(log, "\r\nPay  0 50.00\r\n"),
        "payment lines missing");
  CHECK(!Contains(log, "Pay  2"), "a payment of 0 was sent");
  CHECK(!Contains(log, "Not enough pay"), "closing payment after covering payments");
  CHECK(Contains(log, " MakeCheck.Result = 0\r\n"), "MakeCheck result line missing");
  std::string xmlLog = ReadOrEmpty(XmlLogPath(1));
  CHECK(xmlLog.compare(0, 3, kBom) == 0 && Contains(xmlLog, sale),
        "the document is not in the XML log");

  const std::string ret =
      "<FiscalDocument DocType=\"Return\"><Receipt><Items>"
      "<Item Name=\"Молоко\" PricePerOne=\"1250\" Quantity=\"1000\" Code=\"17\">"
      "<Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item></Items>"
      "<Payments><Payment TypeIndex=\"0\" Value=\"1250\"/></Payments></Receipt></FiscalDocument>";
  mark = TLogMark(1);
  CHECK_EQ(Fiscal(1, ret), 0);
  log = mark.Since();
  CHECK(Contains(log, "Cmd 7...") && !Contains(log, "Cmd 13..."), "return not sent as command 7");
  CHECK(Contains(log, " MakeCheck.Result = 0\r\n"), "return result line missing");

  const std::string unpaid =
      "<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
      "<Item Name=\"Сік\" PricePerOne=\"4550\" Quantity=\"1500\" Code=\"21\"/>"
      "</Items></Receipt></FiscalDocument>";
  mark = TLogMark(1);
  CHECK_EQ(Fiscal(1, unpaid), 0);
  log = mark.Since();
  CHECK(Contains(log, "\r\nTotal: 68.25\r\nNot enough pay, rest: 68.25\r\n"),
        "closing payment not logged");
  CHECK(Contains(log, "< 10 02 ") && Contains(log, " 0F 03 00 00 00 80 "),
        "closing payment not sent");
  CHECK(Contains(log, " MakeCheck.Result = 0\r\n"), "unpaid receipt result");

  // What the printer made of the bytes: names in its code page, і as the Latin i.
  std::string tape = Tape();
  CHECK(Contains(tape, "ЧЕК ПРОДАЖУ № 1\nКАСИР: Оксана\n"), "sale header not on the tape");
  CHECK(Contains(tape, "\nМолоко\n  1.000 x 12.50") &&
            Contains(tape, "\nХлiб житнiй\n  2.000 x 8.00"),
        "items not on the tape");
  CHECK(Contains(tape, "ЗНИЖКА Знижка") && Contains(tape, "ЗНИЖКА НА ЧЕК Картка"),
        "discounts not on the tape");
  CHECK(Contains(tape, "\nСУМА                               26.00\n"), "sale total on the tape");
  CHECK(Contains(tape, "ЧЕК ПОВЕРНЕННЯ № 2"), "return not on the tape");
  CHECK(Contains(tape, "\nЧЕК                                68.25\n"),
        "closing payment not on the tape");
  CALL(Done, 1);
}

// Cash in and out (the drawer follows), X, periodic and Z reports.
void ScenarioCashReports() {
  if (!Start(2)) return;
  TStatus before = Status(2, 0x8000);
  CHECK_EQ(before.result, 0);
  // An amount that is no integer moves no money and says so.
  CHECK_EQ(Fiscal(2,
                  "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                  "<Payment Value=\"12.50\"/></FiscalDocument>"),
           303);
  CHECK_LAST_ERROR(2, 303, "Bad integer attribute Value value: \"12.50\"");
  TLogMark mark(2);
  CHECK_EQ(Fiscal(2,
                  "<FiscalDocument DocType=\"CashInOut\"><Payment Value=\"5000\"/>"
                  "<Payment/><Payment Value=\"-2000\"/></FiscalDocument>"),
           0);
  std::string log = mark.Since();
  CHECK(Contains(log, "Value = \"5000\"") && Contains(log, "Value = \"\"") &&
            Contains(log, "Value = \"-2000\""),
        "cash values not logged");
  CHECK(Contains(log, "Cmd 16...") && Contains(log, "Cmd 24..."), "cash commands not sent");
  TStatus after = Status(2, 0x8000);
  CHECK_EQ(after.result, 0);
  CHECK_EQ(after.Cash() - before.Cash(), 3000);

  const char* const kinds[][2] = {{"X", ""},
                                  {"BriefByNumber", "1;10"},
                                  {"BriefByDate", "2024-01-01;2024-01-31"},
                                  {"DetailByDate", "2024-01-01;2024-01-31"},
                                  {"ByArticul", ""},
                                  {"Z", ""}};
  const int codes[] = {9, 31, 26, 17, 10, 35};
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    mark = TLogMark(2);
    int32_t r = Fiscal(2, Report(kinds[i][0], kinds[i][1]));
    CHECK(r == 0, "report %s: result %d", kinds[i][0], r);
    log = mark.Since();
    CHECK(Contains(log, std::string("Report \"") + kinds[i][0] + "\"  Parameters \"" + kinds[i][1] +
                            "\""),
          "report %s not logged", kinds[i][0]);
    CHECK(Contains(log, "Cmd " + std::to_string(codes[i]) + "..."),
          "report %s: command %d not sent", kinds[i][0], codes[i]);
  }
  std::string tape = Tape();
  CHECK(Contains(tape, "СЛУЖБОВЕ ВНЕСЕННЯ\nСУМА                               50.00\n") &&
            Contains(tape, "СЛУЖБОВА ВИДАЧА\nСУМА                               20.00\n"),
        "cash movements not on the tape");
  CHECK(CountOf(tape, "З 01.01.2024 ПО 31.01.2024") == 2, "report dates not on the tape");
  CHECK(Contains(tape, "X-ЗВІТ") && Contains(tape, "Z-ЗВІТ № 1") &&
            Contains(tape, "ЗВІТ ПО АРТИКУЛАХ"),
        "reports not on the tape");
  TStatus closed = Status(2, 0);
  CHECK_EQ(closed.result, 0);
  CHECK_EQ(closed.Shift(), 0);  // the Z report closed the shift
  CALL(Done, 2);
}

// Non-fiscal text with the closing command and the drawer; the customer display.
void ScenarioUnfiscal() {
  if (!Start(3)) return;
  TLogMark mark(3);
  const std::string text =
      "<Unfiscal CutAfter=\"1\"><TextLine Text=\"Дякуємо за покупку!\"/>"
      "<TextPart Text=\"Касир: \"/><TextPart Text=\"Оксана\"/><TextLine/>"
      "<TextBlock>перший рядок\r\nдругий рядок</TextBlock><Pass Lines=\"2\"/>"
      "<TextLine Text=\"Це дуже довгий рядок, який не вміщається на "
      "стрічку\"/><Drawer/></Unfiscal>";
  CHECK_EQ(CALL(UnfiscalPrint, 3, text.c_str(), 0), 0);
  CHECK_LAST_ERROR(3, 0, "");
  std::string log = mark.Since();
  CHECK_EQ(CountOf(log, "Cmd 39..."), 8);  // seven lines and the closing command
  CHECK(Contains(log, "< 10 02 ") && Contains(log, " 27 FF "), "closing command not sent");
  CHECK(Contains(log, "Open Drawer...\r\n") && Contains(log, "Cmd 29..."), "drawer not opened");
  CHECK(Contains(Tape(),
                 "НЕФІСКАЛЬНИЙ ДОКУМЕНТ\nДякуємо за покупку!\nКасир: Оксана\nперший рядок\n"
                 "другий рядок\n \n \nЦе дуже довгий рядок, який не \n"),
        "non-fiscal text not on the tape as sent");

  mark = TLogMark(3);
  CHECK_EQ(CALL(CustomerDisplay, 3,
                "<Unfiscal><TextLine Text=\"Молоко 12.50\"/><TextLine Text=\"Разом: 26.00 грн\"/>"
                "<TextLine Text=\"третій рядок\"/></Unfiscal>",
                0),
           0);
  log = mark.Since();
  CHECK_EQ(CountOf(log, "Cmd 27..."), 2);
  CHECK(!Contains(log, "Cmd 0..."), "the display asked for the status");

  // A document of the wrong kind sends nothing and says why.
  mark = TLogMark(3);
  CHECK_EQ(CALL(UnfiscalPrint, 3, "<FiscalDocument/>", 0), 303);
  CHECK_LAST_ERROR(3, 303, "Tag is not <Unfiscal>");
  CHECK(!Contains(mark.Since(), "Cmd "), "a command went out for a wrong document");
  CALL(Done, 3);
}

// Status with the drawer cash, the options record, and the numbers nobody registered.
void ScenarioStatusOptions() {
  CHECK_EQ(CALL(MaxProtocolSupported), 1);
  TStatus none = Status(4, 0x8000);
  CHECK_EQ(none.result, 5);
  CHECK(none.record[12] == 0xCC && none.record[13] == 0xCC, "record written for an unknown number");
  CHECK_LAST_ERROR(7, -1, "Device Number not found: 7");
  CHECK_LAST_ERROR(-12, -1, "Device Number not found: -12");

  if (!Start(4)) return;
  TStatus s = Status(4, 0x8000);
  CHECK_EQ(s.result, 0);
  CHECK(s.Serial() == "KV5T-2024-000000001", "serial \"%s\"", s.Serial().c_str());
  CHECK(s.Shift() <= 2, "shift state %d", s.Shift());
  CHECK(s.Cash() >= 0 && s.Cash() < (int64_t{1} << 40), "drawer cash out of range");
  bool untouched = true;
  for (int i = 0; i < 12; ++i) untouched &= s.record[i] == 0xCC;
  for (int i = 49; i < 67; ++i) untouched &= s.record[i] == 0xCC;
  for (int i = 75; i < 96; ++i) untouched &= s.record[i] == 0xCC;
  CHECK(untouched, "UFRGetStatus wrote outside its fields");

  TStatus plain = Status(4, 0);
  CHECK_EQ(plain.result, 0);
  CHECK(plain.record[67] == 0xCC, "drawer cash written without flag 8000");

  uint8_t options[12], name[260], version[260], port[260];
  std::memset(options, 0xCC, sizeof options);
  std::memset(name, 0xCC, sizeof name);
  std::memset(version, 0xCC, sizeof version);
  std::memset(port, 0xCC, sizeof port);
  CHECK_EQ(CALL(GetOptions, 4, options, name, 255, version, 255, port, 255), 0);
  const uint8_t flags[8] = {0xFF, 0x20, 0x28, 0x12, 0, 0, 0, 0};
  CHECK(std::memcmp(options, flags, 8) == 0 && options[8] == 0xCC, "options record");
  CHECK(std::string(reinterpret_cast<char*>(name + 1), name[0]) == "KOVRA-T5", "driver name");
  CHECK(std::string(reinterpret_cast<char*>(version + 1), version[0]) == "1.01", "version");
  // The port keeps the name as the host gave it, whatever the driver opened.
  CHECK(std::string(reinterpret_cast<char*>(port + 1), port[0]) == g_port, "port name \"%.*s\"",
        port[0], port + 1);
  CHECK_EQ(CALL(GetOptions, 4, options, name, 256, version, 3, port, 255), 0);
  CHECK_EQ(name[0], 0);
  CHECK(version[0] == 3 && std::memcmp(version + 1, "1.0", 3) == 0, "version cut to 3");
  CALL(Done, 4);
  CHECK_EQ(Status(4, 0).result, 5);
}

// Failures reach the host as result codes and messages, and the next call clears them.
void ScenarioLastError() {
  if (!Start(5)) return;
  // The printer refuses the X report with error 21 (armed by the test script).
  CHECK_EQ(Fiscal(5, Report("X")), 200);
  CHECK_LAST_ERROR(5, 200, "Помилка 21. Невiрний пароль");
  std::string log = ReadOrEmpty(LogPath(5));
  CHECK(Contains(log, "\r\nErr. Помилка 21. Невiрний пароль\r\n"), "Err. line missing");

  // A receipt left open by a refused payment is annulled before the next document.
  CHECK(Action("error:24@cmd=15"), "arming the payment fault");
  CHECK_EQ(Fiscal(5,
                  "<FiscalDocument DocType=\"Receipt\"><Receipt><Items>"
                  "<Item Name=\"Вода\" PricePerOne=\"1500\" Quantity=\"1000\" Code=\"3\"/></Items>"
                  "<Payments><Payment TypeIndex=\"0\" "
                  "Value=\"1500\"/></Payments></Receipt></FiscalDocument>"),
           200);
  CHECK_LAST_ERROR(5, 200, "Помилка 24. Тип оплати не iснує");
  TLogMark mark(5);
  CHECK_EQ(Fiscal(5, Report("X")), 0);
  CHECK_LAST_ERROR(5, 0, "");
  CHECK(Contains(mark.Since(), "Check is opened. Annulate...\r\n"), "open receipt not annulled");
  CHECK(Contains(Tape(), "ЧЕК АНУЛЬОВАНО"), "annulment not on the tape");

  CHECK_EQ(Fiscal(5, "<Receipt/>"), 303);
  CHECK_LAST_ERROR(5, 303, "Tag is not <FiscalDocument>");
  CHECK_EQ(Fiscal(5, "this is not XML <"), 303);
  TLastErrorBytes bad = LastError(5);
  CHECK(bad.code == 303 && !bad.text.empty(), "XML reader failure: %d with %zu bytes of text",
        bad.code, bad.text.size());
  CHECK_EQ(Fiscal(5, "<FiscalDocument DocType=\"Report\"/>"), 303);
  CHECK_LAST_ERROR(5, 303, "Tag is not <Report>");
  CALL(Done, 5);
}

// A printer that has gone silent: three transmissions with real waits of about 0.91 s, 103.
void ScenarioSilent() {
  if (!Start(6)) return;
  CHECK(Action("power-off"), "switching the printer off");
  TLogMark mark(6);
  DWORD t0 = GetTickCount();
  TStatus s = Status(6, 0);
  DWORD took = GetTickCount() - t0;
  CHECK_EQ(s.result, 103);
  CHECK(took >= 2650 && took <= 3600, "a silent status request took %lu ms", took);
  CHECK_LAST_ERROR(6, 103, kNoLink);
  std::string log = mark.Since();
  std::vector<int> waits = WaitLines(log);
  CHECK_EQ(waits.size(), 3);
  for (int w : waits) CHECK(w >= 880 && w <= 1200, "a silent read waited %d ms", w);
  CHECK(Contains(log, "\r\ntry #2...\r\n") && Contains(log, "\r\ntry #3...\r\n"),
        "retries not logged");
  CHECK(!Contains(log, "try #4"), "more than three transmissions");
  CHECK(Contains(log, std::string("\r\nErr. ") + kNoLink + "\r\n"), "Err. line missing");

  CHECK(Action("power-on"), "switching the printer on");
  CHECK_EQ(Status(6, 0).result, 0);
  CHECK_LAST_ERROR(6, 0, "");
  CALL(Done, 6);
}

// Noise and a reply later than the read time-out wait in the COM port's queue: the next
// status request takes them out first (ClearCommError tells how many) and succeeds with its
// first frame.
void ScenarioStray() {
  if (!Start(8)) return;
  CHECK(Action("emit 41 00 FF 16 16"), "noise on the line");
  Sleep(150);
  TLogMark noise(8);
  CHECK_EQ(Status(8, 0).result, 0);
  std::string log = noise.Since();
  CHECK(Contains(log, "\r\n> 41 00 FF 16 16\r\nStray bytes dropped: 5\r\n< 10 02 "),
        "the noise was not dropped in one dump:\n%s", log.c_str());
  CHECK_EQ(CountOf(log, "\r\n< 10 02 "), 1);

  CHECK(Action("delay:1300@cmd=0"), "a late reply");
  CHECK_EQ(Status(8, 0).result, 103);
  Sleep(700);
  TLogMark late(8);
  CHECK_EQ(Status(8, 0).result, 0);
  CHECK_LAST_ERROR(8, 0, "");
  log = late.Since();
  CHECK(Contains(log, "Stray bytes dropped: "), "the late reply was not dropped:\n%s", log.c_str());
  CHECK_EQ(CountOf(log, "\r\n< 10 02 "), 1);
  CALL(Done, 8);
}

// The cable pulled: reads fail at once, yet each still takes its full time-out; plugged back,
// the port is opened again.
void ScenarioUnplugged() {
  if (!Start(7)) return;
  CHECK(Action("unplug"), "pulling the cable");
  TLogMark mark(7);
  DWORD t0 = GetTickCount();
  TStatus s = Status(7, 0);
  DWORD took = GetTickCount() - t0;
  CHECK_EQ(s.result, 103);
  CHECK(took >= 2650 && took <= 3600, "a status request to a vanished port took %lu ms", took);
  std::vector<int> waits = WaitLines(mark.Since());
  CHECK_EQ(waits.size(), 3);
  for (int w : waits) CHECK(w >= 880 && w <= 1200, "a failed read returned after %d ms", w);
  // Plugged back under the same name: the next call opens the port again and is answered.
  CHECK(Action("replug"), "plugging the cable back");
  TLogMark back(7);
  CHECK_EQ(Status(7, 0).result, 0);
  const std::string since = back.Since();
  CHECK(Contains(since, " Port lost. Reopen \"" + g_port + "\"...\r\n") &&
            Contains(since, " Port reopened.\r\n"),
        "the vanished port was not opened again");
  CALL(Done, 7);
  CHECK(Contains(ReadOrEmpty(LogPath(7)), " Stop\r\n"), "no Stop line");
}

// Start-up failures, the log files beside the DLL, their rotation and read sharing.
void ScenarioLogs() {
  const std::string missing = "COM" + std::to_string(199);
  CHECK_EQ(CALL(Init, 8, Params(missing, 1).c_str(), &OnDialog, 0), 1);
  CHECK_LAST_ERROR(8, 1, "Can not open \"" + missing + "\"");
  std::string log = ReadOrEmpty(LogPath(8));
  CHECK(log.compare(0, 3, kBom) == 0, "no byte-order mark");
  CHECK(Contains(log, "\r\nPort = " + missing + "\r\n") &&
            Contains(log, " Can not open \"" + missing + "\"\r\n"),
        "port failure not logged");
  CALL(Done, 8);

  CHECK_EQ(
      CALL(Init, -3, "<Parameters><Parameter Name=\"LogLevel\" IntegerValue=\"1\"/></Parameters>",
           &OnDialog, 0),
      302);
  CHECK_LAST_ERROR(-3, 302, "Parameter not found: \"Port\"");
  CHECK(Contains(ReadOrEmpty(LogPath(-3)), "Parameter not found: \"Port\""), "no KOVRAT5(-3).LOG");
  CALL(Done, -3);
  CHECK(g_dialogs.empty(), "dialog called although no printer was addressed");

  // Rotation: a text log just under 1 MiB, an XML log and a stale old generation.
  const int n = 9;
  const std::string oldLog = DllBase() + "(9).OLD.LOG", oldXml = DllBase() + "(9)XML.OLD.LOG";
  CHECK(WriteWhole(LogPath(n), kBom + std::string(1048576 - 3 - 20, 'x')), "cannot write the log");
  CHECK(WriteWhole(XmlLogPath(n), kBom + "<old/>"), "cannot write the XML log");
  CHECK(WriteWhole(oldLog, "stale"), "cannot write the old log");
  CHECK_EQ(CALL(Init, n, Params(missing, 1).c_str(), &OnDialog, 0), 1);
  CHECK(!Exists(LogPath(n)), "the text log was not moved away");
  CHECK(SizeOf(oldLog) > 1048576, "old generation size %lld",
        static_cast<long long>(SizeOf(oldLog)));
  std::string old = ReadOrEmpty(oldLog);
  CHECK(old.compare(0, 5, kBom + "xx") == 0 && Contains(old, " Can not open \""),
        "old generation content");
  CHECK(!Exists(XmlLogPath(n)) && ReadOrEmpty(oldXml) == kBom + "<old/>",
        "the XML log was not rotated");

  uint8_t options[8], b1[256], b2[256], b3[256];
  CHECK_EQ(CALL(GetOptions, n, options, b1, 255, b2, 255, b3, 255), 0);
  log = ReadOrEmpty(LogPath(n));
  CHECK(log.compare(0, 3, kBom) == 0 && CountOf(log, kBom) == 1, "new log after rotation");
  CHECK_EQ(CountOf(log, "GetOptions()"), 1);

  // A viewer that lets others write does not stop the log...
  HANDLE viewer = CreateFileA(LogPath(n).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(viewer != INVALID_HANDLE_VALUE, "cannot open the log for viewing");
  CALL(GetOptions, n, options, b1, 255, b2, 255, b3, 255);
  CHECK_EQ(CountOf(ReadOrEmpty(LogPath(n)), "GetOptions()"), 2);
  CloseHandle(viewer);
  // ...and one that does not only delays it: the lines go out with the next flush.
  HANDLE locker = CreateFileA(LogPath(n).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  CHECK(locker != INVALID_HANDLE_VALUE, "cannot lock the log");
  CALL(GetOptions, n, options, b1, 255, b2, 255, b3, 255);
  CHECK_EQ(CountOf(ReadOrEmpty(LogPath(n)), "GetOptions()"), 2);
  CloseHandle(locker);
  CALL(GetOptions, n, options, b1, 255, b2, 255, b3, 255);
  CHECK_EQ(CountOf(ReadOrEmpty(LogPath(n)), "GetOptions()"), 4);
  CALL(Done, n);
}

// A careless host: null pointers everywhere give result codes, never an access violation.
void ScenarioNullPointers() {
  CHECK_EQ(CALL(Init, 20, nullptr, nullptr, 0), 302);
  CALL(GetLastLogicError, 20, nullptr);
  CHECK_EQ(LastError(20).code, 302);
  CHECK_EQ(CALL(FiscalDocument, 20, nullptr, 0, nullptr), 303);
  CHECK_EQ(CALL(UnfiscalPrint, 20, nullptr, 0), 303);
  CHECK_EQ(CALL(CustomerDisplay, 20, nullptr, 0), 303);
  CHECK_EQ(CALL(GetOptions, 20, nullptr, nullptr, 255, nullptr, 255, nullptr, 255), 0);
  // No port was ever opened: the status request goes unanswered.
  CHECK_EQ(CALL(GetStatus, 20, nullptr, 0x8000), 103);
  CALL(Done, 20);
}

const std::map<std::string, std::function<void()>> kScenarios = {
    {"startup", ScenarioStartup},
    {"receipt", ScenarioReceipt},
    {"cash-reports", ScenarioCashReports},
    {"unfiscal", ScenarioUnfiscal},
    {"status-options", ScenarioStatusOptions},
    {"last-error", ScenarioLastError},
    {"silent", ScenarioSilent},
    {"unplugged", ScenarioUnplugged},
    {"stray", ScenarioStray},
    {"logs", ScenarioLogs},
    {"null-pointers", ScenarioNullPointers},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !kScenarios.count(argv[2])) {
    std::fprintf(stderr, "usage: winhost DLL SCENARIO [PORT]\nscenarios:");
    for (const auto& s : kScenarios) std::fprintf(stderr, " %s", s.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  g_dllPath = argv[1];
  g_port = argc > 3 ? argv[3] : "";
  // The log's tax letters and the driver's code page 0 assume a Cyrillic system.
  if (GetACP() != 1251) {
    Fail(__FILE__, __LINE__, "the system code page is %u, not 1251: start Wine with a uk_UA locale",
         GetACP());
    return 1;
  }
  if (!EspCheckSelfTest() || !LoadDll(g_dllPath)) return 1;
  kScenarios.at(argv[2])();
  Note("%s: %s, %d failure(s)", argv[2], g_failures ? "FAILED" : "passed", g_failures);
  return g_failures ? 1 : 0;
}
