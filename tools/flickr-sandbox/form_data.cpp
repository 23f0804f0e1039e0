#include "flickr-sandbox/form_data.h"

namespace sandbox {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SetError(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// The parameters of a header value such as `form-data; name="x"; filename="C:\a b.jpg"`.
// Quoted values end at the next quote: Windows paths arrive with their backslashes unescaped,
// so a backslash is an ordinary character here.
NameValues HeaderParameters(std::string_view value) {
  NameValues params;
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
    std::size_t eq = value.find('=', pos);
    std::size_t semi = value.find(';', pos);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      pos = semi;
      continue;
    }
    std::string name = ToLower(Trim(value.substr(pos, eq - pos)));
    std::size_t start = eq + 1;
    while (start < value.size() && value[start] == ' ') ++start;
    std::string parameter;
    if (start < value.size() && value[start] == '"') {
      std::size_t close = value.find('"', start + 1);
      if (close == std::string_view::npos) close = value.size();
      parameter = std::string(value.substr(start + 1, close - start - 1));
      pos = value.find(';', close);
    } else {
      std::size_t end = value.find(';', start);
      parameter = std::string(Trim(value.substr(
          start, end == std::string_view::npos ? std::string_view::npos : end - start)));
      pos = end;
    }
    params.emplace_back(std::move(name), std::move(parameter));
  }
  return params;
}

// Reads the header lines of one part, starting at pos; leaves pos after the empty line.
bool ReadPartHeaders(std::string_view body, std::size_t& pos, FormPart& part, std::string* error) {
  while (true) {
    std::size_t eol = body.find('\n', pos);
    if (eol == std::string_view::npos) return SetError(error, "part headers are not terminated");
    std::string_view line = body.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty()) return true;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return SetError(error, "malformed part header line");
    std::string name = ToLower(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    if (name == "content-disposition") {
      for (auto& [key, parameter] : HeaderParameters(value)) {
        if (key == "name") part.name = parameter;
        if (key == "filename") {
          part.fileName = parameter;
          part.hasFileName = true;
        }
      }
    } else if (name == "content-type") {
      part.contentType = value;
    }
    part.headers.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return decoded;
}

NameValues ParseQueryString(std::string_view query) {
  NameValues pairs;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(PercentDecode(item, true), std::string{});
    } else {
      pairs.emplace_back(PercentDecode(item.substr(0, eq), true),
                         PercentDecode(item.substr(eq + 1), true));
    }
  }
  return pairs;
}

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  std::size_t semi = contentType.find(';');
  if (ToLower(Trim(contentType.substr(0, semi))).rfind("multipart/", 0) != 0) return std::nullopt;
  for (auto& [name, value] : HeaderParameters(contentType)) {
    if (name == "boundary" && !value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body,
                                                    std::string_view boundary, std::string* error) {
  const std::string delimiter = "--" + std::string(boundary);
  const std::string innerDelimiter = "\r\n" + delimiter;
  std::size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = 0;
  } else {
    pos = body.find(innerDelimiter);
    if (pos == std::string_view::npos) {
      SetError(error, "no delimiter line");
      return std::nullopt;
    }
    pos += 2;
  }
  std::vector<FormPart> parts;
  while (true) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter; an epilogue may follow
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) == "\r\n") {
      pos += 2;
    } else if (body.substr(pos, 1) == "\n") {
      pos += 1;
    } else {
      SetError(error, "delimiter line is not followed by a line break");
      return std::nullopt;
    }
    FormPart part;
    if (!ReadPartHeaders(body, pos, part, error)) return std::nullopt;
    std::size_t end = body.find(innerDelimiter, pos);
    if (end == std::string_view::npos) {
      SetError(error, "part is not followed by a delimiter");
      return std::nullopt;
    }
    part.value = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    pos = end + 2;
  }
}

}  // namespace sandbox
