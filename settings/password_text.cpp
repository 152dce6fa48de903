#include "settings/password_text.h"

#include <cstring>

namespace {

// PostgreSQL cuts every name to this many bytes.
constexpr std::size_t kPostgresNameBytes = 63;

char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where secret occurs in text from at on, ignoring the case of ASCII letters; npos when nowhere.
std::size_t findFolded(const std::string& text, std::string_view secret, std::size_t at) {
  if (secret.empty()) return std::string::npos;
  for (; at + secret.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < secret.size() && foldedAscii(text[at + i]) == foldedAscii(secret[i])) ++i;
    if (i == secret.size()) return at;
  }
  return std::string::npos;
}

void maskAll(std::string& text, std::string_view secret) {
  for (std::size_t at = findFolded(text, secret, 0); at != std::string::npos;
       at = findFolded(text, secret, at + sizeof kPasswordMask - 1)) {
    text.replace(at, secret.size(), kPasswordMask);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// text with each valid %XX escape decoded; others left as they are.
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The password part of the URI whose "://" is at scheme in text: [begin, end), or begin == end.
void passwordSpan(std::string_view text, std::size_t scheme, std::size_t* begin, std::size_t* end) {
  *begin = *end = 0;
  std::size_t start = scheme + 3;
  // The authority ends at a path, query or fragment, or where a message's quote closes it.
  std::size_t authorityEnd = text.find_first_of("/?#\"' \n", start);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  std::size_t at = text.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < start) return;
  std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return;
  *begin = colon + 1;
  *end = at;
}

}  // namespace

std::string withoutPassword(std::string_view text, std::string_view password) {
  std::string shown(text);
  if (password.empty()) return shown;
  maskAll(shown, password);
  if (password.size() > 2) maskAll(shown, password.substr(0, password.size() - 1));
  if (password.size() > kPostgresNameBytes) maskAll(shown, password.substr(0, kPostgresNameBytes));
  return shown;
}

std::string_view uriPassword(std::string_view service) {
  std::size_t scheme = service.find("://");
  if (scheme == std::string_view::npos) return {};
  std::size_t begin, end;
  passwordSpan(service, scheme, &begin, &end);
  return service.substr(begin, end - begin);
}

std::string withoutServicePassword(std::string_view text, std::string_view service) {
  std::string shown(text);
  // Every URI in the text first, then the service's own password wherever it stands alone.
  for (std::size_t scheme = shown.find("://"); scheme != std::string::npos;
       scheme = shown.find("://", scheme + 3)) {
    std::size_t begin, end;
    passwordSpan(shown, scheme, &begin, &end);
    if (begin != end) shown.replace(begin, end - begin, kPasswordMask);
  }
  std::string_view secret = uriPassword(service);
  if (!secret.empty()) {
    std::string own(secret);
    std::string decoded = percentDecoded(secret);
    for (std::size_t at = shown.find(own); at != std::string::npos;
         at = shown.find(own, at + sizeof kPasswordMask - 1)) {
      shown.replace(at, own.size(), kPasswordMask);
    }
    if (!decoded.empty() && decoded != own) {
      for (std::size_t at = shown.find(decoded); at != std::string::npos;
           at = shown.find(decoded, at + sizeof kPasswordMask - 1)) {
        shown.replace(at, decoded.size(), kPasswordMask);
      }
    }
  }
  return shown;
}

std::string withoutSecrets(std::string_view text, std::string_view password,
                           std::string_view service) {
  return withoutServicePassword(withoutPassword(text, password), service);
}

bool showsPassword(std::string_view value, std::string_view password) {
  if (value.empty() || password.empty()) return false;
  return value == password || value == password.substr(0, password.size() - 1);
}
