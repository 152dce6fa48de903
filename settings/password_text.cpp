#include "settings/password_text.h"

#include <cstring>

namespace {

void maskAll(std::string& text, std::string_view secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + sizeof kPasswordMask - 1)) {
    text.replace(at, secret.size(), kPasswordMask);
  }
}

}  // namespace

std::string withoutPassword(std::string_view text, std::string_view password) {
  std::string shown(text);
  if (password.empty()) return shown;
  maskAll(shown, password);
  if (password.size() > 2) maskAll(shown, password.substr(0, password.size() - 1));
  return shown;
}

bool showsPassword(std::string_view value, std::string_view password) {
  if (value.empty() || password.empty()) return false;
  return value == password || value == password.substr(0, password.size() - 1);
}
