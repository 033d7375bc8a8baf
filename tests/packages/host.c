/* A point-of-sale host as an integrator writes one against an installed driver: only the public
 * header and the library (libkovrat5.so through pkg-config, or KOVRAT5.dll through its import
 * library). It starts the printer up through one dialog (the test's printer is silent at
 * first), checks the records, prints a sale and says what the printer answered.
 *
 *   host PORT          exit 0 when every step held */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr */
#endif
#include <stdio.h>
#include <string.h>

#include "kovrat5.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int dialogs = 0;
static kovrat5_uptr dialogModule = 0;

static kovrat5_i32 KOVRAT5_CALL OnDialog(kovrat5_uptr module, kovrat5_i32 number, kovrat5_i32 one,
                                         kovrat5_i32 alsoOne, void* record) {
  const unsigned char* r = (const unsigned char*)record;
  ++dialogs;
  dialogModule = module;
  /* The message is code page 1251: a real host converts it before showing it. */
  printf("dialog %d for printer %d (%d, %d): a message of %d bytes\n", dialogs, (int)number,
         (int)one, (int)alsoOne, (int)r[KOVRAT5_DIALOG_MESSAGE]);
  return 1;
}

/* The driver's own module: its handle on Windows, its base address elsewhere. */
static kovrat5_uptr DriverModule(void) {
#ifdef _WIN32
  return (kovrat5_uptr)GetModuleHandleA("KOVRAT5.dll");
#else
  Dl_info info;
  union {
    KOVRAT5_PFN_UFRInit fn;
    void* address;
  } init;
  init.fn = UFRInit;
  return dladdr(init.address, &info) ? (kovrat5_uptr)info.dli_fbase : 0;
#endif
}

static int failures = 0;
static void Check(int ok, const char* what) {
  if (!ok) {
    ++failures;
    printf("FAIL: %s\n", what);
  }
}

static void ShowLastError(void) {
  unsigned char record[KOVRAT5_LAST_ERROR_SIZE];
  kovrat5_i32 code;
  UFRGetLastLogicError(1, record);
  memcpy(&code, record + KOVRAT5_LAST_ERROR_CODE, 4);
  printf("last error %d: %.*s\n", (int)code, (int)record[KOVRAT5_LAST_ERROR_TEXT],
         (const char*)record + KOVRAT5_LAST_ERROR_TEXT + 1);
}

static const char kSale[] =
    "<FiscalDocument DocType=\"Receipt\"><Header><Operator Name=\"Олена\"/></Header>"
    "<Receipt><Items>"
    "<Item Name=\"Кава зернова\" PricePerOne=\"21550\" Quantity=\"1000\" Code=\"7\"/>"
    "<Item Name=\"Молоко\" PricePerOne=\"3890\" Quantity=\"2000\" Code=\"8\"/>"
    "</Items><Payments><Payment TypeIndex=\"0\" Value=\"30000\"/></Payments>"
    "</Receipt></FiscalDocument>";

int main(int argc, char** argv) {
  char parameters[512];
  unsigned char status[KOVRAT5_STATUS_SIZE];
  unsigned char options[KOVRAT5_OPTIONS_SIZE];
  kovrat5_u8 name[KOVRAT5_SHORT_STRING_BUFFER], version[KOVRAT5_SHORT_STRING_BUFFER],
      port[KOVRAT5_SHORT_STRING_BUFFER];
  kovrat5_i32 result = -1, r;
  kovrat5_u32 flags;

  if (argc != 2) {
    fprintf(stderr, "usage: host PORT\n");
    return 2;
  }
  sprintf(parameters,
          "<Parameters><Parameter Name=\"Port\" StringValue=\"%.200s\"/>"
          "<Parameter Name=\"LogLevel\" IntegerValue=\"2\"/></Parameters>",
          argv[1]);
  Check(UFRMaxProtocolSupported() == KOVRAT5_PROTOCOL, "UFRMaxProtocolSupported");

  r = UFRInit(1, parameters, OnDialog, 0);
  printf("UFRInit = %d after %d dialog(s)\n", (int)r, dialogs);
  if (r != KOVRAT5_OK) {
    ShowLastError();
    return 1;
  }
  Check(dialogs >= 1, "the silent printer brought no dialog");
  Check(dialogModule != 0 && dialogModule == DriverModule(),
        "the dialog's module handle is not the driver's");

  Check(UFRGetOptions(1, options, name, 255, version, 255, port, 255) == KOVRAT5_OK,
        "UFRGetOptions");
  memcpy(&flags, options + KOVRAT5_OPTIONS_FLAGS_LOW, 4);
  Check(flags == KOVRAT5_OPTION_FLAGS_LOW_VALUE, "option flags");
  Check(
      name[0] == strlen(KOVRAT5_DRIVER_NAME) && memcmp(name + 1, KOVRAT5_DRIVER_NAME, name[0]) == 0,
      "driver name");
  Check(version[0] == strlen(KOVRAT5_VERSION) &&
            memcmp(version + 1, KOVRAT5_VERSION, version[0]) == 0,
        "version");

  memset(status, 0xFF, sizeof status);
  Check(UFRGetStatus(1, status, KOVRAT5_STATUS_FLAG_DRAWER_CASH) == KOVRAT5_OK, "UFRGetStatus");
  printf("serial %.*s, shift %d\n", (int)status[KOVRAT5_STATUS_SERIAL],
         (const char*)status + KOVRAT5_STATUS_SERIAL + 1, (int)status[KOVRAT5_STATUS_SHIFT]);
  Check(status[KOVRAT5_STATUS_SERIAL] > 0, "no serial number");
  Check(status[KOVRAT5_STATUS_SHIFT] <= KOVRAT5_SHIFT_TOO_LONG, "shift state not written");

  r = UFRFiscalDocument(1, kSale, 0, &result);
  printf("UFRFiscalDocument = %d\n", (int)r);
  Check(r == KOVRAT5_OK && result == 0, "the sale was not printed");
  if (r != KOVRAT5_OK) ShowLastError();

  Check(UFRFiscalDocument(1, "<Receipt/>", 0, &result) == KOVRAT5_BAD_DOCUMENT,
        "a document of the wrong kind");
  UFRDone(1);
  Check(UFRGetStatus(1, status, 0) == KOVRAT5_NO_DEVICE, "the instance outlived UFRDone");
  printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
