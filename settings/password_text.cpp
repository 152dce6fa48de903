#include "settings/password_text.h"

#include <algorithm>
#include <vector>

namespace {

// PostgreSQL cuts every name to this many bytes.
constexpr std::size_t kPostgresNameBytes = 63;

// A password of fewer bytes is taken for a common word of a message (password_text.h).
constexpr std::size_t kShortPasswordBytes = 4;

// What ends a connect string that a message quotes.
constexpr char kQuoteEnd[] = "\"' \t\r\n";

// What a message may set right after a connect string that it quotes.
constexpr std::string_view kTrailingPunctuation = ".,;:)]";

// The keywords of a connect string whose values are passwords.
constexpr std::string_view kPasswordKeywords[] = {"password", "sslpassword"};

// A piece of a text to mask: [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters and digits, with every byte above ASCII taken for a letter (of Windows-1252 or UTF-8).
bool isWordByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte >= 0x80;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that the %XX escape at text[at] stands for; -1 when there is none.
int escapedByte(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  int high = hexDigit(text[at + 1]);
  int low = hexDigit(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// text with each valid %XX escape decoded; others left as they are.
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int escaped = escapedByte(text, i);
    if (escaped >= 0) {
      decoded += static_cast<char>(escaped);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Where the occurrence of secret that begins at text[at] ends, each of its characters as written
// or as a %XX escape, ignoring the case of ASCII letters; npos when secret does not begin there.
std::size_t occurrenceEnd(std::string_view text, std::size_t at, std::string_view secret) {
  for (char wanted : secret) {
    if (at >= text.size()) return std::string_view::npos;
    int escaped = escapedByte(text, at);
    if (escaped >= 0 && foldedAscii(static_cast<char>(escaped)) == foldedAscii(wanted)) {
      at += 3;
    } else if (foldedAscii(text[at]) == foldedAscii(wanted)) {
      ++at;
    } else {
      return std::string_view::npos;
    }
  }
  return at;
}

// Whether the byte beside an occurrence (next to the secret's byte edge) leaves it a word of its
// own: not in a longer run of letters and digits, and for a short secret not beside a blank.
bool setsApart(char neighbour, char edge, bool shortSecret) {
  if (isWordByte(neighbour) && isWordByte(edge)) return false;
  return !(shortSecret && isBlank(neighbour));
}

// Adds the occurrences of secret in text (password_text.h) to spans.
void addOccurrences(std::string_view text, std::string_view secret, std::vector<Span>& spans) {
  if (secret.empty()) return;
  const bool shortSecret = secret.size() < kShortPasswordBytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t end = occurrenceEnd(text, at, secret);
    if (end == std::string_view::npos) continue;
    if (at > 0 && !setsApart(text[at - 1], secret.front(), shortSecret)) continue;
    if (end < text.size() && !setsApart(text[end], secret.back(), shortSecret)) continue;
    spans.push_back({at, end});
    at = end - 1;
  }
}

void addPasswordOccurrences(std::string_view text, std::string_view password,
                            std::vector<Span>& spans) {
  if (password.empty()) return;
  addOccurrences(text, password, spans);
  if (password.size() > 2) addOccurrences(text, password.substr(0, password.size() - 1), spans);
  if (password.size() > kPostgresNameBytes) {
    addOccurrences(text, password.substr(0, kPostgresNameBytes), spans);
  }
}

bool equalsFolded(std::string_view text, std::string_view other) {
  return text.size() == other.size() &&
         std::equal(text.begin(), text.end(), other.begin(),
                    [](char a, char b) { return foldedAscii(a) == foldedAscii(b); });
}

bool isPasswordKeyword(std::string_view name) {
  for (std::string_view keyword : kPasswordKeywords) {
    if (equalsFolded(name, keyword)) return true;
  }
  return false;
}

// A connect string that a message quotes without the punctuation that the message sets after it.
std::string_view withoutTrailingPunctuation(std::string_view quoted) {
  while (!quoted.empty() && kTrailingPunctuation.find(quoted.back()) != std::string_view::npos) {
    quoted.remove_suffix(1);
  }
  return quoted;
}

// Adds the password parts of the URI whose "://" is at scheme in text. wholeText: text is the URI
// and nothing else, read as libpq reads it; otherwise a message that quotes it, where a quote, a
// blank or a line's end closes it.
void addUriPasswords(std::string_view text, std::size_t scheme, bool wholeText,
                     std::vector<Span>& spans) {
  const std::size_t start = scheme + 3;
  std::string_view uri = text;
  if (!wholeText) {
    uri = withoutTrailingPunctuation(text.substr(0, text.find_first_of(kQuoteEnd, start)));
  }
  // The user information ends at the last '@' before the path (libpq takes the first; the last
  // covers it).
  std::string_view authority = uri.substr(0, uri.find('/', start));
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && at >= start) {
    std::size_t colon = authority.find(':', start);
    if (colon < at && colon + 1 < at) spans.push_back({colon + 1, at});
  }
  // The query's parameters, each NAME=VALUE, separated by '&'; the name may be %XX-escaped.
  for (std::size_t query = uri.find('?', start); query != std::string_view::npos;) {
    std::size_t name = query + 1;
    std::size_t end = std::min(uri.find('&', name), uri.size());
    std::size_t equals = uri.find('=', name);
    if (equals < end && equals + 1 < end &&
        isPasswordKeyword(percentDecoded(uri.substr(name, equals - name)))) {
      spans.push_back({equals + 1, end});
    }
    query = end < uri.size() ? end : std::string_view::npos;
  }
}

// Where the value of a keyword/value connect string that begins at text[value] ends, read as
// libpq reads one: a value in single quotes may hold blanks, and a backslash escapes the next
// character. wholeText: as addUriPasswords; in a message a double quote also ends a value without
// single quotes, and the message's punctuation after it is not part of it.
std::size_t keywordValueEnd(std::string_view text, std::size_t value, bool wholeText) {
  std::size_t end = value;
  if (end < text.size() && text[end] == '\'') {
    for (++end; end < text.size() && text[end] != '\''; ++end) {
      if (text[end] == '\\') ++end;
    }
    return std::min(end + 1, text.size());
  }
  for (; end < text.size() && !isBlank(text[end]) && (wholeText || text[end] != '"'); ++end) {
    if (text[end] == '\\') ++end;
  }
  end = std::min(end, text.size());
  if (wholeText) return end;
  return value + withoutTrailingPunctuation(text.substr(value, end - value)).size();
}

// Adds the password values of a keyword/value connect string in text ("host=db password=secret",
// blanks may stand around the '='). A password keyword of a URI's query (after '?' or '&') is the
// URI's.
void addKeywordPasswords(std::string_view text, bool wholeText, std::vector<Span>& spans) {
  for (std::string_view keyword : kPasswordKeywords) {
    for (std::size_t at = 0; at + keyword.size() <= text.size(); ++at) {
      if (!equalsFolded(text.substr(at, keyword.size()), keyword)) continue;
      if (at > 0 && (isWordByte(text[at - 1]) || text[at - 1] == '?' || text[at - 1] == '&' ||
                     text[at - 1] == '_')) {
        continue;
      }
      std::size_t value = at + keyword.size();
      while (value < text.size() && isBlank(text[value])) ++value;
      if (value == text.size() || text[value] != '=') continue;
      ++value;
      while (value < text.size() && isBlank(text[value])) ++value;
      std::size_t end = keywordValueEnd(text, value, wholeText);
      if (end > value) spans.push_back({value, end});
    }
  }
}

// The password parts of every connect string in text (withoutServicePassword).
std::vector<Span> connectStringPasswords(std::string_view text, bool wholeText) {
  std::vector<Span> spans;
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", scheme + 3)) {
    addUriPasswords(text, scheme, wholeText, spans);
  }
  addKeywordPasswords(text, wholeText, spans);
  return spans;
}

// A keyword/value connect string's value as libpq reads it: without its quotes and escapes.
std::string keywordValue(std::string_view written) {
  if (!written.empty() && written.front() == '\'') {
    written.remove_prefix(1);
    if (!written.empty() && written.back() == '\'') written.remove_suffix(1);
  }
  std::string value;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 1 < written.size()) ++i;
    value += written[i];
  }
  return value;
}

// Adds the masks of service's password parts: where text holds them in a connect string, and
// every other occurrence of each of them, as written and decoded.
void addServicePasswords(std::string_view text, std::string_view service,
                         std::vector<Span>& spans) {
  std::vector<Span> found = connectStringPasswords(text, false);
  spans.insert(spans.end(), found.begin(), found.end());
  for (const Span& own : connectStringPasswords(service, true)) {
    std::string_view written = service.substr(own.begin, own.end - own.begin);
    addOccurrences(text, written, spans);
    addOccurrences(text, percentDecoded(written), spans);
    addOccurrences(text, keywordValue(written), spans);
  }
}

// text with each span, and each run of overlapping or adjacent spans, replaced by one mask.
std::string masked(std::string_view text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string shown;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t begin = spans[i].begin;
    std::size_t end = spans[i].end;
    for (++i; i < spans.size() && spans[i].begin <= end; ++i) end = std::max(end, spans[i].end);
    shown.append(text.substr(copied, begin - copied));
    shown += kPasswordMask;
    copied = end;
  }
  shown.append(text.substr(copied));
  return shown;
}

}  // namespace

std::string withoutPassword(std::string_view text, std::string_view password) {
  std::vector<Span> spans;
  addPasswordOccurrences(text, password, spans);
  return masked(text, std::move(spans));
}

std::string withoutServicePassword(std::string_view text, std::string_view service) {
  std::vector<Span> spans;
  addServicePasswords(text, service, spans);
  return masked(text, std::move(spans));
}

std::string withoutSecrets(std::string_view text, std::string_view password,
                           std::string_view service) {
  std::vector<Span> spans;
  addPasswordOccurrences(text, password, spans);
  addServicePasswords(text, service, spans);
  return masked(text, std::move(spans));
}

bool showsPassword(std::string_view value, std::string_view password) {
  if (value.empty() || password.empty()) return false;
  return value == password || value == password.substr(0, password.size() - 1);
}
