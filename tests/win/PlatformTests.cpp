// The Win32 platform layer on its own, run under Wine: log files, the module's own path and
// resource, code pages, the clock, and the serial port's names, settings and read time-out.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "device/Environment.h"
#include "device/TDevice.h"
#include "documents/Documents.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/port.h"
#include "platform/win32/SerialSettings.h"
#include "xml/SimpleXml.h"

namespace kovra {
// The same table as plain linked-in bytes, the reference that the resource is compared with.
extern const unsigned char kMsgsResource[];
extern const size_t kMsgsResourceSize;
}  // namespace kovra

namespace {

using namespace kovra;

// A fresh folder under the Windows temp directory, removed with its files afterwards.
class TempDir {
 public:
  TempDir() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // The process id separates programs running at the same time, the counter the folders within
    // one process.
    path_ = std::string(base) + "kovra-platform-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // Removes a flat folder only: DeleteFileA fails on "." and ".." and on subfolders, and
  // RemoveDirectoryA needs the folder empty. A test therefore declares its TempDir before the
  // objects that hold files open, so that they are destroyed first.
  ~TempDir() {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileA((path_ + "\\" + data.cFileName).c_str());
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
    RemoveDirectoryA(path_.c_str());
  }
  std::string File(const char* name) const { return path_ + "\\" + name; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

std::string Read(const std::string& path) {
  // Sharing write access is what lets this open succeed while a log is still held open for
  // writing.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // The marker keeps a file that cannot be opened apart from an empty one, which reads as "".
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

void Write(const std::string& path, const std::string& data) {
  // The handle closes when f goes out of scope, so the caller can rename or delete the file
  // straight afterwards. A failed ASSERT leaves only this helper, not the calling test.
  std::unique_ptr<TAppendFile> f = OpenAppendFile(path);
  ASSERT_TRUE(f);
  f->SeekEnd();
  ASSERT_TRUE(f->Write(data.data(), data.size()));
}

// ---------------------------------------------------------------- files

TEST(Win32Files, AppendKeepsContentsAndReportsTheSize) {
  TempDir dir;
  const std::string path = dir.File("KOVRAT5(1).LOG");
  {
    std::unique_ptr<TAppendFile> f = OpenAppendFile(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->SeekEnd(), 0);
    EXPECT_TRUE(f->Write("abc", 3));
    f->FlushToDisk();
  }
  {
    // The second opening must neither truncate nor start at 0: the end is at 3, and four more
    // bytes give the seven read back below.
    std::unique_ptr<TAppendFile> f = OpenAppendFile(path);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->SeekEnd(), 3);
    EXPECT_TRUE(f->Write("de\r\n", 4));
  }
  EXPECT_EQ(Read(path), "abcde\r\n");
}

TEST(Win32Files, OthersMayReadAnOpenLogButNotWriteIt) {
  TempDir dir;
  const std::string path = dir.File("log.txt");
  std::unique_ptr<TAppendFile> f = OpenAppendFile(path);
  ASSERT_TRUE(f);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // This request shares everything itself, so a refusal can only come from the share mode of the
  // handle already open.
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST(Win32Files, OpenFailsWhileSomeoneDeniesWritingOrTheFolderIsMissing) {
  TempDir dir;
  const std::string path = dir.File("log.txt");
  // Sharing only reads makes Windows refuse a later open that asks for write access, as when
  // another program holds the log.
  HANDLE locker =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenAppendFile(path));
  CloseHandle(locker);
  // The returned object is a temporary, so the file is closed again at the end of this statement.
  EXPECT_TRUE(OpenAppendFile(path));
  EXPECT_FALSE(OpenAppendFile(dir.File("no-such-folder\\log.txt")));
}

TEST(Win32Files, DeleteRenameAndExistence) {
  TempDir dir;
  const std::string a = dir.File("a.LOG"), b = dir.File("a.OLD.LOG");
  EXPECT_FALSE(FileExists(a));
  EXPECT_FALSE(DeleteFileAt(a));
  // Both files exist with different contents, so the reads below tell which one survived each
  // step.
  Write(a, "first");
  Write(b, "old");
  EXPECT_TRUE(FileExists(a));
  // Rotation deletes the old generation first: a rename never replaces a file.
  EXPECT_FALSE(RenameFile(a, b));
  EXPECT_EQ(Read(b), "old");
  EXPECT_TRUE(DeleteFileAt(b));
  EXPECT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(Read(b), "first");
}

// ---------------------------------------------------------------- module

TEST(Win32Module, PathAndHandleAreThoseOfTheModuleTheCodeIsIn) {
  // This program links the driver's objects, so it is their module.
  char exe[MAX_PATH];
  // A null module handle means the running executable, and n is the path's length without its
  // terminator.
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  EXPECT_EQ(LibraryPath(), std::string(exe, n));
  EXPECT_EQ(LibraryModuleHandle(), reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
}

TEST(Win32Module, MessageTableComesFromTheRcdataResource) {
  std::string_view msgs = MessageResource();
  // The size has to match before memcmp, which reads kMsgsResourceSize bytes from both sides.
  ASSERT_EQ(msgs.size(), kMsgsResourceSize);
  EXPECT_EQ(std::memcmp(msgs.data(), kMsgsResource, kMsgsResourceSize), 0);
  // Not the linked-in copy: the bytes lie in the resource section of the image.
  EXPECT_NE(static_cast<const void*>(msgs.data()), static_cast<const void*>(kMsgsResource));
  HRSRC info = FindResourceA(nullptr, "MSGS", RT_RCDATA);
  ASSERT_NE(info, nullptr);
  // LockResource returns the address inside the loaded image, so equal pointers show that the view
  // refers to the resource itself and not to a copy.
  EXPECT_EQ(static_cast<const void*>(msgs.data()), LockResource(LoadResource(nullptr, info)));
}

TEST(Win32Module, CodePages) {
  EXPECT_EQ(SystemCodePage(), static_cast<int>(GetACP()));
  char16_t out[8] = {};
  // Code page 866: П р; 0 is the system's (1251 under the suite's locale): А.
  EXPECT_EQ(SystemCodePageToUtf16(866, "\x8F\xE0", 2, out, 8), 2);
  EXPECT_EQ(out[0], u'П');
  EXPECT_EQ(out[1], u'р');
  // Under another code page 0xC0 can be a different character, so the check applies to 1251 alone.
  if (GetACP() == 1251) {
    EXPECT_EQ(SystemCodePageToUtf16(0, "\xC0", 1, out, 8), 1);
    EXPECT_EQ(out[0], u'А');
  }
  // Never more than the room given, never a failure for lack of it.
  EXPECT_EQ(SystemCodePageToUtf16(866, "abcdefghij", 10, out, 4), 4);
  // The fourth of four units is a letter: no place is given up for a terminator.
  EXPECT_EQ(out[3], u'd');
  EXPECT_EQ(SystemCodePageToUtf16(866, "", 0, out, 4), 0);
}

// The receipt's log line shows the tax group's Cyrillic letter whatever the till's code page:
// the suite runs this once more under a Western one (win.platform.western_code_page).
TEST(Win32CodePages, TaxLetterOfTheItemLineIsCyrillicOnAnyCodePage) {
  // Declared ahead of the device, so the folder is removed only after the device has been
  // destroyed.
  TempDir dir;
  TDeviceEnvironment env;
  env.libraryPath = dir.File("KOVRAT5.dll");
  TDevice d(1, env);
  d.ReadParameters(
      "<P><Parameter Name=\"LogLevel\" IntegerValue=\"2\"/>"
      "<Parameter Name=\"Port\" StringValue=\"none\"/></P>",
      nullptr);
  TXmlDocument doc;
  doc.Load(
      "<FiscalDocument><Receipt><Items><Item Name=\"Milk\" PricePerOne=\"1250\" "
      "Quantity=\"1000\" Code=\"17\"><Taxes><Tax TaxRateIndex=\"1\"/></Taxes></Item>"
      "</Items></Receipt></FiscalDocument>");
  // No port opened: the printer is silent, only the log counts here.
  EXPECT_EQ(MakeCheck(d.Session(), doc.Root(), false), 103);
  // Needed before reading, as the test looks at the file on disk and not at what the log may still
  // hold in memory.
  d.FlushLog();
  const std::string log = Read(d.Log().TextPath());
  // Price 1250 shows as 12.50 and quantity 1000 as 1.000, while tax index 1 gives the letter Б.
  EXPECT_NE(log.find("Line 17 Milk  12.50 * 1.000 Б\r\n"), std::string::npos)
      << "code page " << GetACP() << ":\n"
      << log;
}

// ---------------------------------------------------------------- clock

TEST(Win32Clock, TicksFollowSleepAndNowIsTheLocalTime) {
  TClock& clock = SystemClock();
  uint32_t t0 = clock.Ticks();
  clock.Sleep(120);
  uint32_t elapsed = clock.Ticks() - t0;
  // The lower bound stays under the 120 slept to allow for coarse ticks, and the upper one leaves
  // room for a busy machine. The unsigned difference holds even if the counter wraps in between.
  EXPECT_GE(elapsed, 100u);
  EXPECT_LT(elapsed, 1000u);

  SYSTEMTIME st;
  GetLocalTime(&st);
  TLocalTime now = clock.Now();
  // The clock is read twice, a moment apart, so only fields that hardly ever change between the
  // reads are compared.
  EXPECT_EQ(now.year, st.wYear);
  EXPECT_EQ(now.month, st.wMonth);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(Win32Clock, RandomDrawsCoverZeroTo299) {
  TClock& clock = SystemClock();
  uint32_t low = 1000, high = 0;
  int buckets[3] = {};
  for (int i = 0; i < 3000; ++i) {
    uint32_t r = clock.Random300();
    // Has to stop the test, because r / 100 is used as an index below and a draw of 300 would fall
    // outside the three buckets.
    ASSERT_LT(r, 300u);
    low = r < low ? r : low;
    high = r > high ? r : high;
    ++buckets[r / 100];
  }
  // With 3000 even draws each value is expected about ten times, so missing all five at either end
  // is practically impossible. Each bucket expects about 1000 with a spread near 26, which puts
  // 800 far outside chance.
  EXPECT_LT(low, 5u);
  EXPECT_GT(high, 294u);
  for (int b : buckets) EXPECT_GT(b, 800);
}

// ---------------------------------------------------------------- serial port

TEST(Win32Serial, BareComNamesGoThroughTheDeviceNamespace) {
  // The prefix is added only to COM, in any letter case, followed by digits and nothing else; the
  // spelling is kept. Windows needs it from COM10 upwards, where the bare name does not open.
  // Other names pass through unchanged, including one that already has the prefix.
  const char* const cases[][2] = {
      {"COM1", "\\\\.\\COM1"},
      {"com10", "\\\\.\\com10"},
      {"CoM255", "\\\\.\\CoM255"},
      {"COM", "COM"},
      {"COM1:", "COM1:"},
      {"COMX", "COMX"},
      {"COM 1", "COM 1"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},
      {"LPT1", "LPT1"},
      {"C:\\ports\\p", "C:\\ports\\p"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialDevicePath(c[0]), c[1]) << c[0];
}

TEST(Win32Serial, LineSettingsSetTheFlagWordAndKeepTheRest) {
  DCB dcb;
  std::memset(&dcb, 0xFF, sizeof dcb);  // whatever the port reported
  dcb.DCBlength = sizeof dcb;
  SetPrinterLineSettings(dcb);
  EXPECT_EQ(dcb.DCBlength, 28u);
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  uint32_t flags;
  // The flag bits follow DCBlength and BaudRate, hence offset 8. They are bit fields, so they are
  // copied out as one word. As every bit was set beforehand, 0x11 also proves that the others were
  // cleared, leaving binary mode and DTR enabled.
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + 8, 4);
  EXPECT_EQ(flags, 0x11u);
  EXPECT_EQ(dcb.XonLim, 0xFFFF);
  EXPECT_EQ(dcb.XoffLim, 0xFFFF);
  // These are signed characters on Windows: without the cast 0xFF would compare as -1 and not as
  // 255.
  EXPECT_EQ(static_cast<uint8_t>(dcb.XonChar), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(dcb.XoffChar), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(dcb.ErrorChar), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(dcb.EofChar), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(dcb.EvtChar), 0xFF);
}

TEST(Win32Serial, MissingPortDoesNotOpen) {
  // Relies on the machine having no port of that number; failure shows as an empty pointer.
  EXPECT_FALSE(OpenSystemSerialPort("COM199"));
  EXPECT_FALSE(OpenSystemSerialPort("\\\\.\\no-such-device"));
}

TEST(Win32Serial, AFileIsNoPort) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string path = std::string(dir) + "kovra-not-a-port.txt";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // With the file present and no longer locked, a plain open could succeed, so the refusal below
  // has to come from its not being a serial port.
  CloseHandle(h);
  EXPECT_FALSE(OpenSystemSerialPort(path));
  DeleteFileA(path.c_str());
}

// The null device answers every read at once with no byte: the read must still take its
// time-out, or the link's retries would spin.
TEST(Win32Serial, ReadWithoutAByteTakesTheReadTimeOut) {
  std::unique_ptr<TSerialPort> port = OpenSystemSerialPort("NUL");
  ASSERT_TRUE(port);
  port->ApplyLineSettings();
  port->ApplyTimeouts(TTimeouts{50, 10, 240, 10, 500});
  // An arbitrary non-zero start value, so that a stray store into byte would show.
  uint8_t byte = 0x5A;
  DWORD t0 = GetTickCount();
  EXPECT_FALSE(port->ReadByte(byte));
  DWORD elapsed = GetTickCount() - t0;
  // GetTickCount moves in steps of roughly 10 to 16 ms, so the measured wait can come out a little
  // short.
  EXPECT_GE(elapsed, 235u);
  EXPECT_LT(elapsed, 1000u);
  EXPECT_EQ(byte, 0x5A);  // untouched when nothing came
  // Gone is asked after a fruitless read and a write, so neither of them may have marked the port
  // as lost.
  port->Write(reinterpret_cast<const uint8_t*>("\x10\x02"), 2);
  EXPECT_FALSE(port->Gone());  // silence is not a device that went away
}

TEST(Win32Serial, OnlyErrorsOfAVanishedDeviceMeanThePortIsGone) {
  // Any of these on an open port counts as the device having disappeared, for example an adapter
  // that was unplugged.
  for (DWORD e :
       {ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED, ERROR_DEVICE_NOT_CONNECTED,
        ERROR_GEN_FAILURE, ERROR_NOT_READY, ERROR_OPERATION_ABORTED, ERROR_INVALID_HANDLE}) {
    EXPECT_TRUE(ErrorMeansPortGone(e)) << e;
  }
  // Success, time-outs, pending or partial results and a bad argument say nothing about the
  // device, and taking them for a loss would give up a working port.
  for (DWORD e :
       {DWORD{ERROR_SUCCESS}, DWORD{ERROR_SEM_TIMEOUT}, DWORD{ERROR_COUNTER_TIMEOUT},
        DWORD{ERROR_IO_PENDING}, DWORD{ERROR_MORE_DATA}, DWORD{ERROR_INVALID_PARAMETER}}) {
    EXPECT_FALSE(ErrorMeansPortGone(e)) << e;
  }
}

}  // namespace
