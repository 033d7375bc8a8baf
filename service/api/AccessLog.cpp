/*
 * Turns each answered request into one line of text and appends it to the chosen output.
 * AccessRecord gathers the fields, AccessLine formats and escapes them, and TAccessLog writes the
 * result. Open and Write share out_ under the lock; while out_ is null, as before the first Open,
 * lines are dropped.
 */
#include "api/AccessLog.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "Time.h"

namespace kovrad {

namespace {

// Space and "%" are escaped too, so fields stay apart and the escapes can be undone: "a b%"
// becomes "a%20b%25".
std::string Visible(const std::string& text) {
  if (text.empty()) return "-";
  std::string out;
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The printer a path names, /v1/printers/{id}/..., or the one asked of /v1/health.
std::string PrinterOf(const http::TRequest& req) {
  const std::string prefix = "/v1/printers/";
  if (req.path.rfind(prefix, 0) == 0) {
    const size_t end = req.path.find('/', prefix.size());
    // For "/v1/printers/sim/receipt" the prefix is 13 long and end is 16, so 3 characters are
    // taken: "sim". Without a further slash, the rest is.
    return req.path.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
  }
  if (const std::string* id = req.Param("printer")) return *id;
  return {};
}

}  // namespace

TAccessRecord AccessRecord(const http::TRequest& req, const http::TResponse& res,
                           std::chrono::steady_clock::duration took) {
  TAccessRecord r;
  r.at = IsoLocal(NowMs());
  r.client = req.remoteAddr;
  r.method = req.method;
  r.path = req.target.substr(0, req.target.find('?'));
  r.status = res.status;
  r.seconds = std::chrono::duration<double>(took).count();
  r.key = req.headers.Get("Idempotency-Key");
  r.printer = PrinterOf(req);
  return r;
}

std::string AccessLine(const TAccessRecord& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return r.at + ' ' + Visible(r.client) + ' ' + Visible(r.method) + ' ' + Visible(r.path) + ' ' +
         std::to_string(r.status) + ' ' + seconds + " key=" + Visible(r.key) +
         " printer=" + Visible(r.printer);
}

TStatus TAccessLog::Open(const std::string& where) {
  std::lock_guard<std::mutex> hold(lock_);
  // Cleared first, so a failed open leaves the log off instead of pointing at a closed file.
  out_ = nullptr;
  if (file_.is_open()) file_.close();
  if (where == "off") return {};
  if (where == "-" || where.empty()) {
    out_ = &std::cerr;
    return {};
  }
  file_.open(std::filesystem::path(where), std::ios::binary | std::ios::app);
  if (!file_) return TStatus::Error(TStatusKind::System, "--access-log: cannot open " + where);
  out_ = &file_;
  return {};
}

void TAccessLog::Write(const TAccessRecord& record) {
  const std::string line = AccessLine(record) + '\n';
  std::lock_guard<std::mutex> hold(lock_);
  if (!out_) return;
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

}  // namespace kovrad
