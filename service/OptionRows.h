// kovrad's options as rows, shared by the row table (OptionRows.cpp) and the parser and the
// configuration file's reader (Options.cpp).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Options.h"
#include "host/OptionTable.h"

namespace kovrad::options {

using nlohmann::json;

using TSetter = std::function<bool(const std::string& value, std::string& error)>;
// How a setting of --config is read: its JSON value, given under `key`.
using TConfigure =
    std::function<bool(const json& value, const std::string& key, std::string& error)>;

// The systems an option works on.
enum class TSystem { kBoth, kLinux, kWindows };

// One option: on the command line (name, value, help, where it goes) and, under `key`, in the
// --config file; in the usage's first lines as `synopsis`, a new line after it with `lineAfter`.
struct TSetting {
  host::TOption option;
  const char* key = nullptr;  // none: not a setting of the file
  TConfigure configure{};
  TSystem system = TSystem::kBoth;
  const char* synopsis = nullptr;  // none: not in the synopsis
  bool lineAfter = false;
};

extern const bool kOnWindows;
bool OnThisSystem(const TSetting& s);
// "--config: FIELD: WHAT" in error; false.
bool Fail(std::string& error, const std::string& field, const std::string& what);

// "what; did you mean 'NEAREST'?" when a known name is near the one given, else what.
std::string NotKnown(const std::string& what, const std::string& given,
                     const std::vector<std::string>& known);

// kovrad's options, one row each, in the order of the usage text.
std::vector<TSetting> Settings(TServiceOptions& o);
// Reads a --config file into the settings (Options.cpp); the row of --config calls it.
bool LoadConfig(const std::string& path, TServiceOptions& o, std::string& error);

}  // namespace kovrad::options
