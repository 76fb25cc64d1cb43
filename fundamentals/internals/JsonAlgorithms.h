#pragma once

#include <string>

namespace ulmora::fundamentals::json_algorithms {

// Whether the file reads as a JSON object (an empty file counts as one).
bool isValidJsonFile(const std::string& path);

} // namespace ulmora::fundamentals::json_algorithms
