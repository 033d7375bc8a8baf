// kovrad's OpenAPI 3.1 contract: every route, what it takes and every answer it can give, so
// that integrators generate their clients from it. The document routes' bodies come from the
// table of kinds; the answers, errors, headers and statuses are written once, in Contract.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include "Kinds.h"

namespace kovrad {

nlohmann::ordered_json OpenApiContract(const TKinds& kinds);

}  // namespace kovrad
