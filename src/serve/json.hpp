// The little JSON the server speaks: strings written, and a job's options
// read as one flat object of strings, numbers, true and false.
#pragma once

#include <map>
#include <string>

namespace normscan {

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

// {"key": value, ...} with string, number, true or false values, each kept
// as its text ("true", "false", the number as written, the string
// unescaped); false with the reason otherwise.
bool parseFlatObject(const std::string& text, std::map<std::string, std::string>& values,
                     std::string& message);

}  // namespace normscan
