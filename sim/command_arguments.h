#pragma once
// The arguments of an AT command line, read as the simulator's command families read them.

#include <string>

namespace tovalink::sim {

// The first double-quoted text in a command, or "" without quotes.
inline std::string Quoted(const std::string& command) {
  const size_t open = command.find('"');
  if (open == std::string::npos) return {};
  const size_t close = command.find('"', open + 1);
  if (close == std::string::npos) return command.substr(open + 1);
  return command.substr(open + 1, close - open - 1);
}

// A whole number of at most nine digits: more cannot be an index or a length, and would not
// fit an int.
inline bool ReadNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::stoi(text);
  return true;
}

}  // namespace tovalink::sim
