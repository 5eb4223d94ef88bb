// A small JSON document model: one value class of seven kinds, its text
// writer and a forgiving parser. The BM25 model file is written and read
// with it.
//
// Ownership: a JSON owns its payload alone and copies are deep; nothing is
// ever shared between two values. A moved-from value is Null.
//
// Thread rules: no state outside the values. Distinct values may be used by
// different threads at once; one value must not be changed while another
// thread reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>
#include <type_traits>

namespace lumo::typing::text::json {

// Containers nested deeper than this are not parsed: the parser reports the
// first such container on standard error, skips it and substitutes Null, so
// that no text can exhaust the stack.
constexpr int MAX_NESTING_DEPTH = 256;

// Backspace, tab, line feed, form feed, carriage return, quotation mark and
// reverse solidus become two-character escapes, the other bytes below 0x20
// \u00XX (lower-case hexadecimal); every other byte (0x7F, bytes of 0x80
// and above, "/") is copied unchanged, so text that is not UTF-8 stays as it
// is.
std::string json_escape(const std::string& text);
// Appends json_escape(text) to `out`.
void AppendEscaped(std::string& out, const std::string& text);

class JSON {
 public:
  enum class Kind : int32_t { Null, Object, Array, String, Double, Integer, Bool };

  // Entries of an object, ordered by byte-wise key comparison.
  using ObjectMap = std::map<std::string, JSON>;
  using ArrayDeque = std::deque<JSON>;

  JSON() noexcept : kind_(Kind::Null) { internal_.map = nullptr; }
  explicit JSON(const std::string& text);
  explicit JSON(std::string&& text);
  explicit JSON(const char* text);
  explicit JSON(bool flag) noexcept : kind_(Kind::Bool) { internal_.boolean = flag; }

  JSON(const JSON& other);
  JSON(JSON&& other) noexcept;
  JSON& operator=(const JSON& other);
  JSON& operator=(JSON&& other) noexcept;
  ~JSON() { ClearInternal(); }

  // Integers of any width are held as signed 64 bits (sign-extended).
  template <typename T, typename std::enable_if<std::is_integral<T>::value &&
                                                    !std::is_same<T, bool>::value,
                                                int>::type = 0>
  JSON& operator=(T value) {
    SetKind(Kind::Integer);
    internal_.integer = static_cast<int64_t>(value);
    return *this;
  }
  JSON& operator=(double value) {
    SetKind(Kind::Double);
    internal_.number = value;
    return *this;
  }

  // Parses one value from the start of `text`; whatever follows it is never
  // looked at. Strings and keys are held decoded, \uXXXX escapes (surrogate
  // pairs included) as UTF-8. Malformed pieces (a lone surrogate among them)
  // are reported on standard error, one line each, and replaced by a fixed
  // substitute; parsing goes on. Numbers are read as the C locale writes
  // them, whatever the process's locale. Only the number conversions throw:
  // std::invalid_argument for a number without digits, std::out_of_range for
  // one beyond int64 or double (or below the smallest normal double).
  static JSON Load(const std::string& text);
  // Load for a text that is one document: text after the value, other than
  // whitespace, is reported too (one line naming its first byte), unless
  // the parse stopped at an error of its own, which is reported already.
  static JSON LoadDocument(const std::string& text);

  Kind kind() const { return kind_; }

  // Releases the payload of an object, array or string. Leaves the kind tag
  // and the pointer as they were: every caller sets both right after.
  void ClearInternal();
  // Makes the value of `kind`; a value of another kind loses its content
  // first (containers and strings start empty).
  void SetKind(Kind kind);

  // Turns the value into an object (discarding any other content) and
  // returns the entry under `key`, inserted as Null when absent.
  JSON& operator[](const std::string& key);
  // Turns the value into an array (discarding any other content), grows it
  // with Nulls to index + 1 elements if shorter, and returns the element.
  JSON& operator[](unsigned index);

  // Exact-kind readers: `ok` is false (and the result 0) for any other kind;
  // an Integer is never read as a Double or the reverse.
  int64_t AsInteger(bool& ok) const;
  double AsDouble(bool& ok) const;

  // The entries of an object; empty for a value of any other kind. The
  // reference is valid while the value is neither changed nor destroyed.
  const ObjectMap& Entries() const;

  // The JSON text, built in memory. Objects put one entry per line indented
  // by `tab` repeated `depth` times, and their closing brace two characters
  // less indented; arrays stay on one line; doubles are fixed with six
  // decimals and a full stop whatever the locale (a non-finite double comes
  // out as inf or nan, which no parser reads). No line feed follows the
  // outermost value.
  std::string dump(int depth = 1, std::string tab = "  ") const;

 private:
  friend class Parser;

  void DumpTo(std::string& out, int depth, const std::string& tab) const;

  union Payload {
    ObjectMap* map;
    ArrayDeque* list;
    std::string* string;
    double number;
    int64_t integer;
    bool boolean;
  };

  Payload internal_;
  Kind kind_;
};

// A value of kind Object with no entries.
JSON Object();
// A value of kind Array with no elements.
JSON Array();

// Writes value.dump(1, "  ") and nothing else.
std::ostream& operator<<(std::ostream& out, const JSON& value);

}  // namespace lumo::typing::text::json
