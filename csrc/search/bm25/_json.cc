#include "search/bm25/_json.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "tokenizer/jieba/Unicode.hpp"

namespace lumo::typing::text::json {

// Appends `text` escaped; runs of bytes that need no escape go in at once.
// Control bytes without a short escape become \u00XX, which every JSON
// reader accepts and which the parser decodes back to the byte.
void AppendEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = nullptr;
    switch (c) {
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) continue;
    }
    out.append(text, plain, i - plain);
    if (escape != nullptr) {
      out.append(escape, 2);
    } else {
      const char code[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
      out.append(code, sizeof code);
    }
    plain = i + 1;
  }
  out.append(text, plain, std::string::npos);
}

namespace {

// Appends the UTF-8 form of the code point `rune` (below 0x110000).
void AppendUtf8(std::string& out, uint32_t rune) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(jieba::EncodeRune(rune, bytes) - bytes));
}

// The standard string-to-double conversion of `digits` as the C locale
// reads it, whatever the process's locale: the longest prefix that forms a
// number, std::invalid_argument without one, std::out_of_range beyond a
// double or for a result too small to be held at full precision.
double ToDouble(const std::string& digits) {
  double value = 0.0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::invalid_argument) throw std::invalid_argument("stod");
  if (result.ec == std::errc::result_out_of_range ||
      (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min())) {
    throw std::out_of_range("stod");
  }
  return value;
}

// The length of the longest prefix of a mantissa run (minus signs, digits
// and full stops in any order) that is one number: an optional minus sign,
// digits, and at most one full stop among them.
size_t MantissaLength(const std::string& run) {
  size_t i = run.empty() || run[0] != '-' ? 0 : 1;
  bool stop = false;
  for (; i < run.size(); ++i) {
    if (run[i] == '.' && !stop) {
      stop = true;
    } else if (run[i] < '0' || run[i] > '9') {
      break;
    }
  }
  return i;
}

}  // namespace

std::string json_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendEscaped(out, text);
  return out;
}

// ---- Value ------------------------------------------------------------------

JSON::JSON(const std::string& text) : kind_(Kind::String) {
  internal_.string = new std::string(text);
}

JSON::JSON(std::string&& text) : kind_(Kind::String) {
  internal_.string = new std::string(std::move(text));
}

JSON::JSON(const char* text) : kind_(Kind::String) {
  internal_.string = new std::string(text);
}

JSON::JSON(const JSON& other) : kind_(other.kind_) {
  switch (other.kind_) {
    case Kind::Object:
      internal_.map = other.internal_.map ? new ObjectMap(*other.internal_.map) : nullptr;
      break;
    case Kind::Array:
      internal_.list = other.internal_.list ? new ArrayDeque(*other.internal_.list) : nullptr;
      break;
    case Kind::String:
      internal_.string =
          other.internal_.string ? new std::string(*other.internal_.string) : nullptr;
      break;
    default:
      internal_ = other.internal_;
  }
}

JSON::JSON(JSON&& other) noexcept : internal_(other.internal_), kind_(other.kind_) {
  other.kind_ = Kind::Null;
  other.internal_.map = nullptr;
}

JSON& JSON::operator=(const JSON& other) {
  // Copying first keeps the source alive when it lives inside this value.
  if (this != &other) *this = JSON(other);
  return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
  if (this != &other) {
    ClearInternal();
    internal_ = other.internal_;
    kind_ = other.kind_;
    other.kind_ = Kind::Null;
    other.internal_.map = nullptr;
  }
  return *this;
}

void JSON::ClearInternal() {
  switch (kind_) {
    case Kind::Object: delete internal_.map; break;
    case Kind::Array: delete internal_.list; break;
    case Kind::String: delete internal_.string; break;
    default: break;
  }
}

void JSON::SetKind(Kind kind) {
  if (kind == kind_) return;
  ClearInternal();
  internal_.map = nullptr;
  switch (kind) {
    case Kind::Object: internal_.map = new ObjectMap(); break;
    case Kind::Array: internal_.list = new ArrayDeque(); break;
    case Kind::String: internal_.string = new std::string(); break;
    default: break;
  }
  kind_ = kind;
}

JSON& JSON::operator[](const std::string& key) {
  SetKind(Kind::Object);
  if (!internal_.map) internal_.map = new ObjectMap();
  ObjectMap& entries = *internal_.map;
  // Keys that come in ascending order are appended without a search.
  if (entries.empty() || entries.rbegin()->first < key) {
    return entries.emplace_hint(entries.end(), key, JSON())->second;
  }
  return entries[key];
}

JSON& JSON::operator[](unsigned index) {
  SetKind(Kind::Array);
  if (!internal_.list) internal_.list = new ArrayDeque();
  if (internal_.list->size() <= index) internal_.list->resize(index + 1);
  return (*internal_.list)[index];
}

int64_t JSON::AsInteger(bool& ok) const {
  ok = kind_ == Kind::Integer;
  return ok ? internal_.integer : 0;
}

double JSON::AsDouble(bool& ok) const {
  ok = kind_ == Kind::Double;
  return ok ? internal_.number : 0.0;
}

const JSON::ObjectMap& JSON::Entries() const {
  static const ObjectMap kNoEntries;
  return kind_ == Kind::Object && internal_.map ? *internal_.map : kNoEntries;
}

JSON Object() {
  JSON value;
  value.SetKind(JSON::Kind::Object);
  return value;
}

JSON Array() {
  JSON value;
  value.SetKind(JSON::Kind::Array);
  return value;
}

// ---- Writer -----------------------------------------------------------------

std::string JSON::dump(int depth, std::string tab) const {
  std::string out;
  DumpTo(out, depth, tab);
  return out;
}

void JSON::DumpTo(std::string& out, int depth, const std::string& tab) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += internal_.boolean ? "true" : "false";
      return;
    case Kind::Integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, internal_.integer).ptr;
      out.append(digits, end);
      return;
    }
    case Kind::Double: {
      // Fixed notation with six decimals, the C locale's "%f" whatever the
      // process's locale. The longest form, that of the largest double, has
      // 309 integer digits.
      char digits[320];
      const auto end = std::to_chars(digits, digits + sizeof digits, internal_.number,
                                     std::chars_format::fixed, 6).ptr;
      out.append(digits, end);
      return;
    }
    case Kind::String:
      out += '"';
      if (internal_.string) AppendEscaped(out, *internal_.string);
      out += '"';
      return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      if (internal_.list) {
        for (const JSON& element : *internal_.list) {
          if (!first) out += ", ";
          first = false;
          element.DumpTo(out, depth + 1, tab);
        }
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      std::string pad;
      for (int i = 0; i < depth; ++i) pad += tab;
      out += "{\n";
      bool first = true;
      if (internal_.map) {
        for (const auto& entry : *internal_.map) {
          if (!first) out += ",\n";
          first = false;
          out += pad;
          out += '"';
          AppendEscaped(out, entry.first);
          out += "\" : ";
          entry.second.DumpTo(out, depth + 1, tab);
        }
      }
      out += '\n';
      out.append(pad, pad.size() < 2 ? pad.size() : 2, std::string::npos);
      out += '}';
      return;
    }
  }
}

std::ostream& operator<<(std::ostream& out, const JSON& value) {
  return out << value.dump(1, "  ");
}

// ---- Parser -----------------------------------------------------------------

// Recursive descent over a text whose byte at text.size() reads as the
// terminating zero. Every step leaves `offset` at most at text.size(), so
// nothing past the terminator is ever read.
class Parser {
 public:
  static JSON parse_next(const std::string& text, size_t& offset, int depth);
  // Error lines written by this thread so far.
  static thread_local size_t reports;
  // Reports the first byte other than whitespace from `offset` on, if any.
  static void check_end(const std::string& text, size_t offset) {
    skip_space(text, offset);
    if (offset < text.size()) {
      report("ERROR: Parse: Unexpected text after the value, found '", text[offset]);
    }
  }

 private:
  static char at(const std::string& text, size_t offset) {
    return offset < text.size() ? text[offset] : '\0';
  }
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static void skip_space(const std::string& text, size_t& offset) {
    while (offset < text.size() && is_space(text[offset])) ++offset;
  }
  // A byte that may end a number.
  static bool ends_number(char c) {
    return is_space(c) || c == ',' || c == ']' || c == '}';
  }
  // The value of the four hexadecimal digits after the u at `u`; reports the
  // first byte that is no such digit and returns false.
  static bool read_hex4(const std::string& text, size_t u, uint32_t& value) {
    value = 0;
    for (size_t i = 1; i <= 4; ++i) {
      const char h = at(text, u + i);
      uint32_t digit;
      if (h >= '0' && h <= '9') {
        digit = static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<uint32_t>(h - 'A' + 10);
      } else {
        report("ERROR: String: Expected hex character in unicode escape, found '", h);
        return false;
      }
      value = value << 4 | digit;
    }
    return true;
  }
  // One error line: the message (ending in an apostrophe), the offending
  // bytes, an apostrophe and a line feed.
  static void report(const char* message, const std::string& bytes) {
    ++reports;
    std::string line(message);
    line += bytes;
    line += "'\n";
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
  }
  static void report(const char* message, char byte) {
    report(message, std::string(1, byte));
  }

  // Steps past the quotation mark that closes the string `offset` is in,
  // escapes included, or to the end of the text.
  static void skip_string_rest(const std::string& text, size_t& offset) {
    while (offset < text.size()) {
      const char c = text[offset++];
      if (c == '\\') {
        if (offset < text.size()) ++offset;
      } else if (c == '"') {
        return;
      }
    }
  }

  static JSON parse_string(const std::string& text, size_t& offset);
  // The bytes of the string opening at `offset`; empty after an error, when
  // `lost` (if given) is set.
  static std::string parse_string_text(const std::string& text, size_t& offset,
                                       bool* lost = nullptr);
  static JSON parse_number(const std::string& text, size_t& offset);
  static JSON parse_array(const std::string& text, size_t& offset, int depth);
  static JSON parse_object(const std::string& text, size_t& offset, int depth);
  static JSON parse_bool(const std::string& text, size_t& offset);
  static JSON parse_null(const std::string& text, size_t& offset);
  static JSON skip_nested(const std::string& text, size_t& offset);
};

thread_local size_t Parser::reports = 0;

JSON Parser::parse_next(const std::string& text, size_t& offset, int depth) {
  skip_space(text, offset);
  const char c = at(text, offset);
  switch (c) {
    case '"': return parse_string(text, offset);
    case '[':
      return depth < MAX_NESTING_DEPTH ? parse_array(text, offset, depth)
                                       : skip_nested(text, offset);
    case '{':
      return depth < MAX_NESTING_DEPTH ? parse_object(text, offset, depth)
                                       : skip_nested(text, offset);
    case 't':
    case 'f': return parse_bool(text, offset);
    case 'n': return parse_null(text, offset);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number(text, offset);
      report("ERROR: Parse: Unknown starting character '", c);
      return JSON();
  }
}

// Steps over the whole container opening at `offset` (brackets inside
// strings do not count) without building anything, so that its depth costs
// no recursion. Stops after the bracket that closes it, or at the end.
JSON Parser::skip_nested(const std::string& text, size_t& offset) {
  report("ERROR: Parse: Nesting too deep, found '", text[offset]);
  size_t open = 0;
  bool in_string = false;
  while (offset < text.size()) {
    const char c = text[offset++];
    if (in_string) {
      if (c == '\\') {
        if (offset < text.size()) ++offset;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++open;
    } else if ((c == ']' || c == '}') && --open == 0) {
      break;
    }
  }
  return JSON();
}

JSON Parser::parse_string(const std::string& text, size_t& offset) {
  return JSON(parse_string_text(text, offset));
}

std::string Parser::parse_string_text(const std::string& text, size_t& offset, bool* lost) {
  const size_t end = text.size();
  std::string value;
  ++offset;  // the opening quotation mark
  while (offset < end) {
    const char c = text[offset];
    if (c == '"') {
      ++offset;
      return value;
    }
    if (c != '\\') {
      // Copy the run of plain bytes up to the next quotation mark or escape.
      size_t stop = offset + 1;
      while (stop < end && text[stop] != '"' && text[stop] != '\\') ++stop;
      value.append(text, offset, stop - offset);
      offset = stop;
      continue;
    }
    const char escaped = at(text, offset + 1);
    if (offset + 1 >= end) break;
    switch (escaped) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case '/': value += '/'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        ++offset;  // on the u
        uint32_t rune = 0;
        if (!read_hex4(text, offset, rune)) return std::string();
        size_t next = offset + 5;
        bool lone = rune >= 0xDC00 && rune <= 0xDFFF;
        if (rune >= 0xD800 && rune <= 0xDBFF) {
          // A high surrogate needs the escape of a low one right after it.
          lone = true;
          if (at(text, next) == '\\' && at(text, next + 1) == 'u') {
            uint32_t low = 0;
            if (!read_hex4(text, next + 1, low)) {
              offset = next + 1;
              return std::string();
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
              next += 6;
              lone = false;
            }
          }
        }
        if (lone) {
          // Only this string is lost: the read goes on after its closing
          // quotation mark, so a key holding it does not end its object.
          report("ERROR: String: Lone surrogate in unicode escape, found '",
                 text.substr(offset - 1, 6));
          skip_string_rest(text, offset);
          if (lost != nullptr) *lost = true;
          return std::string();
        }
        AppendUtf8(value, rune);
        offset = next;
        continue;
      }
      default: value += '\\'; break;
    }
    offset += 2;
  }
  // The text ended inside the string (no closing quotation mark, or a
  // reverse solidus as its last byte).
  offset = end;
  report("ERROR: String: Unexpected end of text, found '", '\0');
  return std::string();
}

JSON Parser::parse_number(const std::string& text, size_t& offset) {
  const size_t start = offset;
  bool floating = false;
  while (true) {
    const char c = at(text, offset);
    if (c == '.') {
      floating = true;
    } else if (c != '-' && (c < '0' || c > '9')) {
      break;
    }
    ++offset;
  }
  const std::string mantissa = text.substr(start, offset - start);
  std::string exponent;
  bool has_exponent = false;
  char c = at(text, offset);
  if (c == 'e' || c == 'E') {
    has_exponent = true;
    const size_t exponent_start = ++offset;
    c = at(text, offset);
    if (c == '+' || c == '-') ++offset;
    while ((c = at(text, offset)) >= '0' && c <= '9') ++offset;
    exponent = text.substr(exponent_start, offset - exponent_start);
    if (!ends_number(c)) {
      report("ERROR: Number: Expected a number for exponent, found '", c);
      if (offset < text.size()) ++offset;
      return JSON();
    }
  } else if (!ends_number(c)) {
    report("ERROR: Number: unexpected character '", c);
    if (offset < text.size()) ++offset;
    return JSON();
  }
  // The run may hold more than one number's worth (1.2.3, 1-2): the
  // conversions below would read a prefix and drop the rest unseen.
  if (const size_t extra = MantissaLength(mantissa); extra < mantissa.size()) {
    report("ERROR: Number: unexpected character '", mantissa[extra]);
    return JSON();
  }
  JSON value;
  if (floating) {
    const double base = ToDouble(mantissa);
    const long scale = has_exponent ? std::stol(exponent) : 0;
    value = base * std::pow(10.0, static_cast<double>(scale));
  } else if (has_exponent) {
    const double base = static_cast<double>(std::stoll(mantissa));
    value = base * std::pow(10.0, static_cast<double>(std::stol(exponent)));
  } else {
    value = std::stoll(mantissa);
  }
  return value;
}

JSON Parser::parse_array(const std::string& text, size_t& offset, int depth) {
  JSON array = Array();
  ++offset;  // "["
  skip_space(text, offset);
  if (at(text, offset) == ']') {
    ++offset;
    return array;
  }
  JSON::ArrayDeque& elements = *array.internal_.list;
  while (true) {
    elements.push_back(parse_next(text, offset, depth + 1));
    skip_space(text, offset);
    const char c = at(text, offset);
    if (c == ',') {
      ++offset;
    } else if (c == ']') {
      ++offset;
      return array;
    } else {
      report("ERROR: Array: Expected ',' or ']', found '", c);
      return Array();
    }
  }
}

JSON Parser::parse_object(const std::string& text, size_t& offset, int depth) {
  JSON object = Object();
  JSON::ObjectMap& entries = *object.internal_.map;
  ++offset;  // "{"
  skip_space(text, offset);
  if (at(text, offset) == '}') {
    ++offset;
    return object;
  }
  while (true) {
    // Any value is accepted as a key; the key text is that of a string and
    // empty for any other kind. It is held decoded: the writer escapes it.
    std::string name;
    bool lost = false;  // a key whose string was lost takes its entry along
    skip_space(text, offset);
    if (at(text, offset) == '"') {
      name = parse_string_text(text, offset, &lost);
    } else {
      parse_next(text, offset, depth + 1);
    }
    skip_space(text, offset);
    char c = at(text, offset);
    if (c != ':') {
      report("Error: Object: Expected colon, found '", c);
      return object;
    }
    ++offset;
    skip_space(text, offset);
    JSON value = parse_next(text, offset, depth + 1);
    // Keys of a written model come sorted: append those without a search.
    // A repeated key replaces the earlier value.
    if (!lost) {
      if (entries.empty() || entries.rbegin()->first < name) {
        entries.emplace_hint(entries.end(), std::move(name), std::move(value));
      } else {
        entries[name] = std::move(value);
      }
    }
    skip_space(text, offset);
    c = at(text, offset);
    if (c == ',') {
      ++offset;
    } else if (c == '}') {
      ++offset;
      return object;
    } else {
      report("ERROR: Object: Expected comma, found '", c);
      return object;
    }
  }
}

JSON Parser::parse_bool(const std::string& text, size_t& offset) {
  if (text.compare(offset, 4, "true") == 0) {
    offset += 4;
    return JSON(true);
  }
  if (text.compare(offset, 5, "false") == 0) {
    offset += 5;
    return JSON(false);
  }
  report("ERROR: Bool: Expected 'true' or 'false', found '", text.substr(offset, 5));
  return JSON();
}

JSON Parser::parse_null(const std::string& text, size_t& offset) {
  if (text.compare(offset, 4, "null") == 0) {
    offset += 4;
    return JSON();
  }
  report("ERROR: Null: Expected 'null', found '", text.substr(offset, 4));
  return JSON();
}

JSON JSON::Load(const std::string& text) {
  size_t offset = 0;
  return Parser::parse_next(text, offset, 0);
}

JSON JSON::LoadDocument(const std::string& text) {
  size_t offset = 0;
  const size_t reported = Parser::reports;
  JSON value = Parser::parse_next(text, offset, 0);
  // After an error the parse stops where it was, mid-document: that is
  // no text after the value, and one line for the fault is enough.
  if (Parser::reports == reported) Parser::check_end(text, offset);
  return value;
}

}  // namespace lumo::typing::text::json
