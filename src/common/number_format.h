#pragma once

#include <string>

namespace velloma {

// Shortest text that reads back as the same value, in the JSON writer's form: "100.0",
// "0.85", "1e21", "1.5e-7" (decimal notation for decimal exponents -5..16, "e" otherwise).
std::string format_json_double(double value);
// The same for a 32-bit float (decimal notation up to 13 integer digits).
std::string format_json_float(float value);

// Shortest round-trip text in plain decimal notation, never an exponent ("595.2756", "12").
std::string format_fixed_shortest(double value);
std::string format_fixed_shortest(float value);

}  // namespace velloma
