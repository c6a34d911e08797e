#pragma once

#include <string>
#include <string_view>

#include "common/command_errors.h"
#include "common/json_value.h"
#include "common/result.h"
#include "records/compress_records.h"

namespace velloma {

// Readers answer the record or the refusal message of the general JSON reader.

// A path: a JSON string holding no NUL (`path_expected`).
Result<std::string> read_path(const json::Value& value);

Result<Preset> read_preset(const json::Value& value);
Result<Preset> preset_variant_dispatch(std::string_view name);
Result<CompressSettings> read_compress_settings(const json::Value& object);
Result<CompressSettings> read_compress_settings_seq(const json::Value& array);
// The `settings` argument: an object or an array, anything else refused.
Result<CompressSettings> read_settings_value(const json::Value& value);

std::string_view preset_name(Preset preset);

std::string write_compress_result(CompressResult result);
std::string write_probe_result(ProbeResult result);
void write_compress_progress(std::string& buffer, const CompressProgress& progress);

}  // namespace velloma
