/* Compiled as C89, C99, C++98 and C++20 with warnings as errors, by the host compilers, both
 * MinGW-w64 ones and clang as MSVC: the public header must stand on its own in every one. */
#include "kovrat5.h"

/* Record layouts: each field inside its record, the records as large as their last field. */
typedef char kovrat5_status_fits[(KOVRAT5_STATUS_DRAWER_CASH + 8 == KOVRAT5_STATUS_SIZE &&
                                  KOVRAT5_STATUS_SERIAL + 1 + KOVRAT5_STATUS_SERIAL_MAX <=
                                      KOVRAT5_STATUS_DRAWER_CASH)
                                     ? 1
                                     : -1];
typedef char
    kovrat5_last_error_fits[(KOVRAT5_LAST_ERROR_TEXT + 256 == KOVRAT5_LAST_ERROR_SIZE) ? 1 : -1];
typedef char
    kovrat5_options_fits[(KOVRAT5_OPTIONS_FLAGS_HIGH + 4 == KOVRAT5_OPTIONS_SIZE) ? 1 : -1];
typedef char
    kovrat5_dialog_fits[(KOVRAT5_DIALOG_MESSAGE + 256 + 264 == KOVRAT5_DIALOG_SIZE) ? 1 : -1];
/* The integer types have the widths the exports are defined with. */
typedef char
    kovrat5_i32_is_32_bits[(sizeof(kovrat5_i32) == 4 && sizeof(kovrat5_u32) == 4) ? 1 : -1];
typedef char kovrat5_uptr_holds_a_pointer[(sizeof(kovrat5_uptr) == sizeof(void*)) ? 1 : -1];

int kovrat5_header_check(void);

/* Every export converts to its pointer type without a cast: a declaration that drifts from
 * its pointer type (an argument, the result, the calling convention) fails to compile. */
int kovrat5_header_check(void) {
  KOVRAT5_PFN_UFRMaxProtocolSupported maxProtocol = UFRMaxProtocolSupported;
  KOVRAT5_PFN_UFRInit init = UFRInit;
  KOVRAT5_PFN_UFRDone done = UFRDone;
  KOVRAT5_PFN_UFRGetOptions options = UFRGetOptions;
  KOVRAT5_PFN_UFRGetStatus status = UFRGetStatus;
  KOVRAT5_PFN_UFRUnfiscalPrint unfiscal = UFRUnfiscalPrint;
  KOVRAT5_PFN_UFRFiscalDocument fiscal = UFRFiscalDocument;
  KOVRAT5_PFN_UFRCustomerDisplay display = UFRCustomerDisplay;
  KOVRAT5_PFN_UFRGetLastLogicError lastError = UFRGetLastLogicError;
  KOVRAT5_DIALOG dialog = 0;
  return maxProtocol != 0 && init != 0 && done != 0 && options != 0 && status != 0 &&
         unfiscal != 0 && fiscal != 0 && display != 0 && lastError != 0 && dialog == 0;
}
