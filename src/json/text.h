// The strict JSON text reader and the compact writer primitives under the
// record framework. The reader pulls one token at a time straight from the
// input (no tree), which is what makes tagged messages cheap to decode, and
// words its errors the way every message family reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::json {

// Nesting deeper than this many arrays and objects is refused.
inline constexpr int kMaxDepth = 127;

// A JSON number as the reader classifies it: an integer that fits 64 bits
// keeps its exact value; anything else (fraction, exponent, too large, and
// "-0") is a double.
struct Number {
  enum Kind : uint8_t { kUnsigned, kSigned, kFloat } kind = kUnsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

class Reader {
 public:
  // `positioned`: errors end with " at line {} column {}". Off when reading
  // values that were already checked once (the fields of a tagged message).
  Reader(std::string_view text, bool positioned) : Reader(text, text.data(), positioned) {}
  // A reader over `part`, a slice of a larger text that starts at `origin`.
  Reader(std::string_view part, const char* origin, bool positioned)
      : origin_(origin), p_(part.data()), end_(part.data() + part.size()), positioned_(positioned) {}

  // Skips white space; the next byte, or 0 at the end of the input.
  char peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    return p_ < end_ ? *p_ : 0;
  }
  bool at_end() { return peek() == 0 && p_ == end_; }
  void eat() { ++p_; }
  const char* ptr() const { return p_; }
  bool positioned() const { return positioned_; }

  // --- values -------------------------------------------------------------
  // Each returns false after recording an error.
  // At '"': the string's text, a view into the input when it holds no
  // escapes, else decoded into `scratch`.
  bool string(std::string_view& out, std::string& scratch);
  bool number(Number& out);
  // At 't' or 'f'.
  bool boolean(bool& out);
  // At 'n'.
  bool null();
  // Skips one whole value, checking it.
  bool skip();

  // --- containers ---------------------------------------------------------
  // At '{' or '[': consume it, counting depth.
  bool enter();
  void leave() { ++depth_left_; }
  // Object members: call with first=true for the first. Returns 1 with the
  // key read, 0 at '}' (not consumed), -1 on error. Then colon_value()
  // consumes the ':' before the member's value.
  int next_key(bool first, std::string_view& key, std::string& scratch);
  bool colon_value();
  // Array elements: 1 at the start of an element, 0 at ']' (not consumed).
  int next_element(bool first);
  // Consumes the closing '}' or ']' (the syntax errors otherwise).
  bool close_object();
  bool close_array();
  // After the top-level value: only white space may follow.
  bool finish();

  // --- errors -------------------------------------------------------------
  // "invalid type: {found}, expected {expected}" for the value at the cursor;
  // scalars are consumed to describe them, containers are not.
  bool invalid_type(std::string_view expected);
  // The error text, positioned at the bytes consumed so far.
  bool fail(std::string message);
  // Positioned at the byte under the cursor (syntax errors).
  bool fail_peek(std::string message);
  // Adds the current position to an error that has none (a value read from
  // already checked text, reported from inside a text read).
  void position_error();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }
  void set_error(std::string e, bool has_position) {
    error_ = std::move(e);
    error_positioned_ = has_position;
  }
  bool error_positioned() const { return error_positioned_; }
  // True when the text is well-formed JSON that doesn't fit the record
  // (a wrong type or value, a missing or repeated key); false for syntax.
  bool error_is_data() const { return error_is_data_; }

  // --- path to the failing value (readers of HTTP bodies) -----------------
  // With tracking on, errors are preceded by the path and ": "
  // ("groups[0].name: invalid type: ...").
  void track_path() { tracking_ = true; }
  void push_key(std::string_view key) {
    if (tracking_) path_.push_back(PathSegment{std::string(key), kNoIndex});
  }
  void push_index(size_t index) {
    if (tracking_) path_.push_back(PathSegment{{}, index});
  }
  void pop_path() {
    if (tracking_) path_.pop_back();
  }

 private:
  bool fail_at(const char* at, std::string message);
  bool ident(std::string_view rest);
  bool string_slow(const char* start, std::string_view& out, std::string& scratch);

  const char* origin_;
  const char* p_;
  const char* end_;
  bool positioned_;
  bool error_positioned_ = false;
  bool error_is_data_ = false;
  int depth_left_ = kMaxDepth + 1;
  std::string error_;

  static constexpr size_t kNoIndex = ~size_t{0};
  struct PathSegment {
    std::string key;
    size_t index;
  };
  bool tracking_ = false;
  std::vector<PathSegment> path_;
};

// "integer `5`", "floating point `1.5`", "string \"x\"", ... as errors name values.
std::string describe_unsigned(uint64_t v);
std::string describe_signed(int64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);

// --- writing ----------------------------------------------------------------
// Compact JSON, appended to `out`.
void write_string(std::string& out, std::string_view s);
void write_unsigned(std::string& out, uint64_t v);
void write_signed(std::string& out, int64_t v);
// Shortest text that reads back to the same value, always with a fraction
// or an exponent (1920.0, 1e300); not finite: null.
void write_double(std::string& out, double v);
void write_float(std::string& out, float v);

}  // namespace quelt::json
