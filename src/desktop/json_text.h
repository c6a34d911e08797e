#pragma once

#include <string>

#include "common/json_value.h"
#include "common/json_writer.h"

namespace velloma::desktop {

// A parsed value written back as compact JSON (object members in their order).
void write_value(json::Writer& out, const json::Value& value);
std::string to_json_text(const json::Value& value);

}  // namespace velloma::desktop
