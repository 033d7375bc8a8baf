/*
 * kovrat5.h - the host interface of the KOVRA-T5 fiscal printer driver.
 *
 * KOVRAT5.dll (32-bit and 64-bit Windows) and libkovrat5.so (Linux) export the nine functions
 * below under their plain names. On 32-bit Windows they use __stdcall (the called function
 * removes its arguments), as does the dialog callback; elsewhere the platform's default C
 * convention. Link against the library, or load it at run time and use the KOVRAT5_PFN_* types.
 *
 * Rules for the host: call the driver for one device number from one thread at a time (other
 * numbers may be driven from other threads); never call it from inside the dialog callback for
 * the same device number; texts passed in are UTF-8, texts coming back
 * (messages, the serial number) are code page 1251; records are little-endian and unaligned,
 * and the driver writes only the bytes listed for each record.
 *
 * Valid C89 and C++. Offsets and sizes are in bytes; every record is the same on 32-bit and
 * 64-bit Windows and on Linux: only the dialog callback's module handle is pointer-sized.
 */
#ifndef KOVRAT5_H
#define KOVRAT5_H

#include <stddef.h>

/* Fixed-width integers: <stdint.h> is C99; MSVC before 2010 and strict C89 compilers may lack
 * it, so the types are spelled out where it is not there. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L) || \
    defined(__GNUC__) || (defined(_MSC_VER) && _MSC_VER >= 1600)
#include <stdint.h>
typedef int32_t kovrat5_i32;
typedef uint32_t kovrat5_u32;
typedef uint8_t kovrat5_u8;
typedef uintptr_t kovrat5_uptr;
#else
typedef int kovrat5_i32;
typedef unsigned int kovrat5_u32;
typedef unsigned char kovrat5_u8;
typedef size_t kovrat5_uptr;
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KOVRAT5_CALL __stdcall
#else
#define KOVRAT5_CALL
#endif

#if defined(KOVRAT5_BUILDING_LIBRARY) && !defined(_WIN32)
#define KOVRAT5_API __attribute__((visibility("default")))
#else
#define KOVRAT5_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The driver ------------------------------------------------------------------------- */
#define KOVRAT5_DRIVER_NAME "KOVRA-T5" /* what UFRGetOptions reports as the driver name */
#define KOVRAT5_VERSION "1.01"         /* ... and as the version */
#define KOVRAT5_PROTOCOL 1 /* what UFRMaxProtocolSupported returns */

/* ---- Result codes ------------------------------------------------------------------------ */
#define KOVRAT5_OK 0                 /* done */
#define KOVRAT5_PORT_ERROR 1         /* the port cannot be opened */
#define KOVRAT5_NO_DEVICE 5          /* no instance has this number (returned, not stored) */
#define KOVRAT5_NO_CONNECTION 103    /* no valid answer from the printer */
#define KOVRAT5_PRINTER_REFUSED 200  /* the printer refused the command or reports a condition */
#define KOVRAT5_BAD_PARAMETERS 302   /* the parameter XML is unusable or lacks Port */
#define KOVRAT5_BAD_DOCUMENT 303     /* a document's XML is unusable or holds a bad value */

/* ---- Options record and buffers (UFRGetOptions) ------------------------------------------ */
#define KOVRAT5_OPTIONS_SIZE 8
#define KOVRAT5_OPTIONS_FLAGS_LOW 0    /* 4 bytes: 0x122820FF */
#define KOVRAT5_OPTIONS_FLAGS_HIGH 4   /* 4 bytes: 0 */
#define KOVRAT5_OPTION_FLAGS_LOW_VALUE 0x122820FFUL
#define KOVRAT5_OPTION_FLAGS_HIGH_VALUE 0UL
/* The name, version and port buffers receive a length byte L and then L bytes, cut to the
 * buffer's maximum (only its low 8 bits count). 256 bytes with a maximum of 255 always fit. */
#define KOVRAT5_SHORT_STRING_BUFFER 256

/* ---- Status record (UFRGetStatus) -------------------------------------------------------- */
#define KOVRAT5_STATUS_SIZE 75          /* give at least this many bytes */
#define KOVRAT5_STATUS_SHIFT 12         /* 1 byte: 0 closed, 1 open, 2 open too long (Z due) */
#define KOVRAT5_STATUS_SERIAL 13        /* 36 bytes: length byte + at most 35 bytes, cp1251 */
#define KOVRAT5_STATUS_SERIAL_MAX 35
#define KOVRAT5_STATUS_DRAWER_CASH 67   /* 8 bytes: signed 64-bit, hundredths */
#define KOVRAT5_STATUS_FLAG_DRAWER_CASH 0x8000UL /* flag: also ask for the cash in the drawer */

#define KOVRAT5_SHIFT_CLOSED 0
#define KOVRAT5_SHIFT_OPEN 1
#define KOVRAT5_SHIFT_TOO_LONG 2

/* ---- Last-error record (UFRGetLastLogicError) -------------------------------------------- */
#define KOVRAT5_LAST_ERROR_SIZE 264     /* give at least this many bytes */
#define KOVRAT5_LAST_ERROR_CODE 4       /* 4 bytes: signed 32-bit; -1 for an unknown number */
#define KOVRAT5_LAST_ERROR_TEXT 8       /* 256 bytes: length byte + at most 255 bytes, cp1251 */

/* ---- What the printer takes -------------------------------------------------------------- */
#define KOVRAT5_TEXT_LINE_MAX 30        /* characters on a line of non-fiscal text */
#define KOVRAT5_DISPLAY_LINE_MAX 20     /* characters on a line of the customer display */
#define KOVRAT5_DISPLAY_LINES 2         /* lines on the customer display */
#define KOVRAT5_QUANTITY_MAX 16777215   /* thousandths: the quantity's 3 bytes */
#define KOVRAT5_CASH_MAX 4294967295LL   /* hundredths: a cash movement's 4 bytes, either way */
#define KOVRAT5_Z_NUMBER_MAX 65535      /* a Z report's number: 2 bytes */
/* The ReportType values of a <FiscalDocument DocType="Report">. */
#define KOVRAT5_REPORT_X "X"
#define KOVRAT5_REPORT_Z "Z"
#define KOVRAT5_REPORT_ARTICLES "ByArticul"
#define KOVRAT5_REPORT_BRIEF_BY_NUMBER "BriefByNumber"
#define KOVRAT5_REPORT_BRIEF_BY_DATE "BriefByDate"
#define KOVRAT5_REPORT_DETAIL_BY_DATE "DetailByDate"

/* ---- The dialog callback (UFRInit) ------------------------------------------------------- */
/* Called after every failed start-up attempt; the driver tries again as soon as it returns.
 * module: the driver's module handle (HMODULE; its base address on Linux), pointer-sized, so
 * 32 bits in a 32-bit process and 64 bits in a 64-bit one;
 * number: the device number; one, alsoOne: 1 and 1; record: KOVRAT5_DIALOG_SIZE bytes.
 * The result is ignored and the record is not read back. */
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_DIALOG)(kovrat5_uptr module, kovrat5_i32 number,
                                                  kovrat5_i32 one, kovrat5_i32 alsoOne,
                                                  void *record);
#define KOVRAT5_DIALOG_SIZE 524
#define KOVRAT5_DIALOG_RECORD_SIZE 0    /* 4 bytes: 524 */
#define KOVRAT5_DIALOG_MESSAGE 4        /* 256 bytes: length-prefixed message, cp1251 */
/* Bytes 260 to 515 are 0; byte 516 is 1, byte 517 is 0, bytes 518-519 hold 4, bytes 520-523 0. */

/* ---- The nine exports -------------------------------------------------------------------- */
/* Always 1. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRMaxProtocolSupported(void);
/* Creates (or replaces) instance `number` from the parameter XML and starts the printer up.
 * dialog may be null. Returns 0, 1 or 302. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRInit(kovrat5_i32 number, const char *parametersXml,
                                             KOVRAT5_DIALOG dialog, kovrat5_i32 unused);
/* Closes the port and ends the instance. */
KOVRAT5_API void KOVRAT5_CALL UFRDone(kovrat5_i32 number);
/* Fills the options record and the three buffers. Returns 0 or 5. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRGetOptions(kovrat5_i32 number, void *options,
                                                   kovrat5_u8 *driverName,
                                                   kovrat5_i32 driverNameMax,
                                                   kovrat5_u8 *version, kovrat5_i32 versionMax,
                                                   kovrat5_u8 *portName,
                                                   kovrat5_i32 portNameMax);
/* Asks the printer for its state. Returns 0, 5, 103 or 200. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRGetStatus(kovrat5_i32 number, void *status,
                                                  kovrat5_u32 flags);
/* Prints non-fiscal text from an <Unfiscal> document. Returns 0, 5, 103, 200 or 303. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRUnfiscalPrint(kovrat5_i32 number, const char *xml,
                                                      kovrat5_i32 unused);
/* Prints a <FiscalDocument>; *result (if not null) is set to 0. Returns 0, 5, 103, 200, 303. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRFiscalDocument(kovrat5_i32 number, const char *xml,
                                                       kovrat5_i32 unused, kovrat5_i32 *result);
/* Writes the first two lines of an <Unfiscal> document on the customer display. */
KOVRAT5_API kovrat5_i32 KOVRAT5_CALL UFRCustomerDisplay(kovrat5_i32 number, const char *xml,
                                                        kovrat5_i32 unused);
/* Copies the last error into the record. */
KOVRAT5_API void KOVRAT5_CALL UFRGetLastLogicError(kovrat5_i32 number, void *lastError);

/* ---- Pointer types for hosts that load the library at run time --------------------------- */
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRMaxProtocolSupported)(void);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRInit)(kovrat5_i32, const char *, KOVRAT5_DIALOG,
                                                       kovrat5_i32);
typedef void(KOVRAT5_CALL *KOVRAT5_PFN_UFRDone)(kovrat5_i32);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRGetOptions)(kovrat5_i32, void *, kovrat5_u8 *,
                                                             kovrat5_i32, kovrat5_u8 *,
                                                             kovrat5_i32, kovrat5_u8 *,
                                                             kovrat5_i32);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRGetStatus)(kovrat5_i32, void *, kovrat5_u32);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRUnfiscalPrint)(kovrat5_i32, const char *,
                                                                kovrat5_i32);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRFiscalDocument)(kovrat5_i32, const char *,
                                                                 kovrat5_i32, kovrat5_i32 *);
typedef kovrat5_i32(KOVRAT5_CALL *KOVRAT5_PFN_UFRCustomerDisplay)(kovrat5_i32, const char *,
                                                                  kovrat5_i32);
typedef void(KOVRAT5_CALL *KOVRAT5_PFN_UFRGetLastLogicError)(kovrat5_i32, void *);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVRAT5_H */
