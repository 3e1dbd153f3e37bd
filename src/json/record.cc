#include "json/record.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <vector>

#include "json/declare.h"
#include "json/text.h"
#include "json/traits.h"

namespace quelt::json {

// The members of a tagged object other than its tag, set aside while the
// object is read and the tag found; each value is kept as its checked text.
struct Kept {
  std::string_view key;
  std::string_view value;
};

struct KeptMembers {
  const Kept* items;
  size_t count;
  bool seq;  // the array form: values in declaration order, no keys
};

namespace {

constexpr size_t kMaxFields = 256;

// Small inline buffer: typical messages keep a handful of members.
class KeptList {
 public:
  void push(Kept k) {
    if (n_ < kInline) {
      inline_[n_++] = k;
      return;
    }
    if (n_ == kInline) spill_.assign(inline_, inline_ + kInline);
    spill_.push_back(k);
    ++n_;
  }
  const Kept* data() const { return n_ <= kInline ? inline_ : spill_.data(); }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kInline = 16;
  Kept inline_[kInline];
  std::vector<Kept> spill_;
  size_t n_ = 0;
};

size_t find_field(const RecordDesc& d, std::string_view key) {
  for (size_t i = 0; i < d.count; ++i) {
    if (d.fields[i].key == key) return i;
  }
  return kMaxFields;
}

const VariantDesc* find_variant(const FamilyDesc& d, std::string_view tag) {
  for (size_t i = 0; i < d.count; ++i) {
    if (d.variants[i].tag == tag) return &d.variants[i];
  }
  return nullptr;
}

std::string count_phrase(const RecordDesc& d) {
  return std::string(d.phrase) + " with " + std::to_string(d.count) + (d.count == 1 ? " element" : " elements");
}

std::string in_sequence(size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

bool read_tag(Reader& r, const FamilyDesc& d, const VariantDesc*& variant) {
  if (r.peek() != '"') return r.invalid_type("variant identifier");
  std::string scratch;
  std::string_view tag;
  if (!r.string(tag, scratch)) return false;
  variant = find_variant(d, tag);
  for (size_t i = 0; !variant && i < d.count; ++i) {
    if (d.variants[i].other) variant = &d.variants[i];
  }
  if (!variant) return r.fail("unknown variant `" + std::string(tag) + "`, expected " + d.expected);
  return true;
}

// The tag of a family nested in a variant, read from already checked text:
// the variant's place is accepted as well as its name.
bool read_nested_tag(Reader& r, const FamilyDesc& d, const VariantDesc*& variant) {
  char c = r.peek();
  if (c < '0' || c > '9') return read_tag(r, d, variant);
  Number n;
  if (!r.number(n)) return false;
  if (n.kind != Number::kUnsigned) {
    return r.fail("invalid type: " + describe_float(n.f) + ", expected variant identifier");
  }
  if (n.u >= d.count) {
    return r.fail("invalid value: " + describe_unsigned(n.u) + ", expected variant index 0 <= i < " +
                  std::to_string(d.count));
  }
  variant = &d.variants[n.u];
  return true;
}

// Sets a value aside: its checked text.
bool keep_value(Reader& r, std::string_view key, KeptList& kept) {
  r.peek();
  const char* begin = r.ptr();
  if (!r.skip()) return false;
  kept.push({key, std::string_view(begin, static_cast<size_t>(r.ptr() - begin))});
  return true;
}

bool read_family_impl(Reader& r, const FamilyDesc& d, void* out, bool top) {
  KeptList kept;
  std::vector<std::unique_ptr<std::string>> owned_keys;  // keys that held escapes
  const VariantDesc* variant = nullptr;
  bool seq = false;
  char c = r.peek();
  if (c == '{') {
    if (!r.enter()) return false;
    std::string scratch;
    for (bool first = true;; first = false) {
      std::string_view key;
      int k = r.next_key(first, key, scratch);
      if (k < 0) return false;
      if (k == 0) break;
      if (key == d.tag_key) {
        if (variant) return r.fail("duplicate field `" + d.tag_key + "`");
        if (!r.colon_value() || !read_tag(r, d, variant)) return false;
        continue;
      }
      if (!key.empty() && key.data() == scratch.data()) {
        owned_keys.push_back(std::make_unique<std::string>(key));
        key = *owned_keys.back();
      }
      if (!r.colon_value() || !keep_value(r, key, kept)) return false;
    }
    if (!r.close_object()) return false;
    if (!variant) return r.fail("missing field `" + d.tag_key + "`");
  } else if (c == '[') {
    if (!r.enter()) return false;
    int k = r.next_element(true);
    if (k < 0) return false;
    if (k == 0) {
      if (!r.close_array()) return false;
      return r.fail("missing field `" + d.tag_key + "`");
    }
    if (!read_tag(r, d, variant)) return false;
    while ((k = r.next_element(false)) > 0) {
      if (!keep_value(r, {}, kept)) return false;
    }
    if (k < 0 || !r.close_array()) return false;
    seq = true;
  } else {
    return r.invalid_type(d.phrase);
  }
  std::string error;
  if (!variant->read(KeptMembers{kept.data(), kept.size(), seq}, out, error)) {
    r.set_error(std::move(error), false);
    if (!top) r.position_error();
    return false;
  }
  return true;
}

void write_fields(std::string& out, const RecordDesc& d, const void* rec, bool comma) {
  for (size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    if ((f.flags & field_flags::omit) && f.empty(rec)) continue;
    if (comma) out += ',';
    comma = true;
    out += '"';
    out += f.key;
    out += "\":";
    f.write(out, rec);
  }
}

void write_tag(std::string& out, const FamilyDesc& d, const VariantDesc& v) {
  out += '"';
  out += d.tag_key;
  out += "\":";
  write_string(out, v.tag);
}

}  // namespace

bool too_many_elements(Reader& r, size_t n) {
  if (r.positioned()) return r.close_array();
  size_t extra = 0;
  int k;
  while ((k = r.next_element(n == 0 && extra == 0)) > 0) {
    if (!r.skip()) return false;
    ++extra;
  }
  if (k < 0 || !r.close_array()) return false;
  if (extra == 0) return true;
  return r.fail("invalid length " + std::to_string(n + extra) + ", expected " + in_sequence(n));
}

bool read_record(Reader& r, const RecordDesc& d, void* out) {
  char c = r.peek();
  if (c == '{') {
    if (!r.enter()) return false;
    uint64_t seen[kMaxFields / 64] = {};
    std::string scratch;
    for (bool first = true;; first = false) {
      std::string_view key;
      int k = r.next_key(first, key, scratch);
      if (k < 0) return false;
      if (k == 0) break;
      size_t i = find_field(d, key);
      if (i == kMaxFields) {
        r.push_key(key);
        if (!r.colon_value() || !r.skip()) return false;
        r.pop_path();
        continue;
      }
      if (seen[i / 64] & (uint64_t{1} << (i % 64))) {
        return r.fail("duplicate field `" + std::string(key) + "`");
      }
      seen[i / 64] |= uint64_t{1} << (i % 64);
      r.push_key(d.fields[i].key);
      if (!r.colon_value()) return false;
      if ((d.fields[i].flags & field_flags::null_default) && r.peek() == 'n') {
        if (!r.skip()) return false;
      } else if (!d.fields[i].read(r, out)) {
        return false;
      }
      r.pop_path();
    }
    const FieldDesc* missing = nullptr;
    for (size_t i = 0; i < d.count && !missing; ++i) {
      const FieldDesc& f = d.fields[i];
      if (!(seen[i / 64] & (uint64_t{1} << (i % 64))) && !f.optional && !(f.flags & field_flags::defaulted)) {
        missing = &f;
      }
    }
    if (!r.close_object()) return false;
    if (missing) return r.fail("missing field `" + std::string(missing->key) + "`");
    return true;
  }
  if (c == '[') {
    if (!r.enter()) return false;
    for (size_t i = 0; i < d.count; ++i) {
      int k = r.next_element(i == 0);
      if (k < 0) return false;
      if (k == 0) {
        for (size_t j = i; j < d.count; ++j) {
          if (d.fields[j].flags & field_flags::defaulted) continue;
          if (!r.close_array()) return false;
          return r.fail("invalid length " + std::to_string(j) + ", expected " + count_phrase(d));
        }
        return r.close_array();
      }
      r.push_index(i);
      if (!d.fields[i].read(r, out)) return false;
      r.pop_path();
    }
    return too_many_elements(r, d.count);
  }
  return r.invalid_type(d.phrase);
}

bool read_family(Reader& r, const FamilyDesc& d, void* out) { return read_family_impl(r, d, out, false); }

bool read_record_text(std::string_view text, const RecordDesc& desc, void* out, std::string& error) {
  Reader r(text, true);
  if (read_record(r, desc, out) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool read_record_body(std::string_view text, const RecordDesc& desc, void* out, std::string& error, bool& syntax) {
  Reader r(text, true);
  r.track_path();
  if (read_record(r, desc, out) && r.finish()) return true;
  syntax = !r.error_is_data();
  error = r.take_error();
  return false;
}

bool read_family_text(std::string_view text, const FamilyDesc& desc, void* out, std::string& error) {
  Reader r(text, true);
  if (read_family_impl(r, desc, out, true) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool read_family_value(std::string_view text, const FamilyDesc& desc, void* out, std::string& error) {
  Reader r(text, false);
  if (read_family_impl(r, desc, out, true) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool read_record_kept(const KeptMembers& kept, const RecordDesc& d, void* out, std::string& error) {
  if (d.unit) {
    // Keys that come with a unit variant are ignored; its array form holds the tag alone.
    if (kept.seq && kept.count > 0) {
      error = "invalid length " + std::to_string(kept.count) + ", expected " + in_sequence(0);
      return false;
    }
    return true;
  }
  auto read_one = [&](const FieldDesc& f, std::string_view value) {
    Reader sub(value, false);
    if (f.read(sub, out)) return true;
    error = sub.take_error();
    return false;
  };
  if (kept.seq) {
    for (size_t i = 0; i < d.count; ++i) {
      if (i < kept.count) {
        if (!read_one(d.fields[i], kept.items[i].value)) return false;
      } else if (!(d.fields[i].flags & field_flags::defaulted)) {
        error = "invalid length " + std::to_string(i) + ", expected " + count_phrase(d);
        return false;
      }
    }
    if (kept.count > d.count) {
      error = "invalid length " + std::to_string(kept.count) + ", expected " + in_sequence(d.count);
      return false;
    }
    return true;
  }
  uint64_t seen[kMaxFields / 64] = {};
  for (size_t k = 0; k < kept.count; ++k) {
    size_t i = find_field(d, kept.items[k].key);
    if (i == kMaxFields) continue;
    if (seen[i / 64] & (uint64_t{1} << (i % 64))) {
      error = "duplicate field `" + std::string(kept.items[k].key) + "`";
      return false;
    }
    seen[i / 64] |= uint64_t{1} << (i % 64);
    if ((d.fields[i].flags & field_flags::null_default) && kept.items[k].value == "null") continue;
    if (!read_one(d.fields[i], kept.items[k].value)) return false;
  }
  for (size_t i = 0; i < d.count; ++i) {
    const FieldDesc& f = d.fields[i];
    if (!(seen[i / 64] & (uint64_t{1} << (i % 64))) && !f.optional && !(f.flags & field_flags::defaulted)) {
      error = "missing field `" + std::string(f.key) + "`";
      return false;
    }
  }
  return true;
}

bool read_family_kept(const KeptMembers& kept, const FamilyDesc& d, void* out, std::string& error) {
  const VariantDesc* variant = nullptr;
  auto tag_from = [&](std::string_view value) {
    Reader sub(value, false);
    if (read_nested_tag(sub, d, variant)) return true;
    error = sub.take_error();
    return false;
  };
  if (kept.seq) {
    if (kept.count == 0) {
      error = "missing field `" + d.tag_key + "`";
      return false;
    }
    if (!tag_from(kept.items[0].value)) return false;
    return variant->read(KeptMembers{kept.items + 1, kept.count - 1, true}, out, error);
  }
  KeptList rest;
  for (size_t k = 0; k < kept.count; ++k) {
    if (kept.items[k].key == d.tag_key) {
      if (variant) {
        error = "duplicate field `" + d.tag_key + "`";
        return false;
      }
      if (!tag_from(kept.items[k].value)) return false;
    } else {
      rest.push(kept.items[k]);
    }
  }
  if (!variant) {
    error = "missing field `" + d.tag_key + "`";
    return false;
  }
  return variant->read(KeptMembers{rest.data(), rest.size(), false}, out, error);
}

void write_record(std::string& out, const RecordDesc& d, const void* record) {
  out += '{';
  write_fields(out, d, record, false);
  out += '}';
}

void write_fields_after_tag(std::string& out, const RecordDesc& d, const void* record) {
  write_fields(out, d, record, true);
}

void write_family(std::string& out, const FamilyDesc& d, const void* family) {
  const VariantDesc& v = d.variants[d.index(family)];
  out += '{';
  write_tag(out, d, v);
  v.write(out, family);
  out += '}';
}

void write_family_after_tag(std::string& out, const FamilyDesc& d, const void* family) {
  const VariantDesc& v = d.variants[d.index(family)];
  out += ',';
  write_tag(out, d, v);
  v.write(out, family);
}

FamilyDesc make_family_desc(std::string_view name, std::string_view tag_key, const VariantDesc* variants, size_t count,
                            size_t alternatives, size_t (*index)(const void*)) {
  bool ok = count == alternatives;
  for (size_t i = 0; ok && i < count; ++i) ok = variants[i].index == i;
  if (!ok) {
    // A table out of step with its std::variant is a programming error that
    // every test of the family catches at once.
    std::fprintf(stderr, "json family %.*s: variants must be listed in the order of the std::variant\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  std::string expected;
  if (count == 0) {
    expected = "there are no variants";
  } else if (count == 1) {
    expected = "`" + std::string(variants[0].tag) + "`";
  } else if (count == 2) {
    expected = "`" + std::string(variants[0].tag) + "` or `" + std::string(variants[1].tag) + "`";
  } else {
    expected = "one of ";
    for (size_t i = 0; i < count; ++i) {
      if (i) expected += ", ";
      expected += "`" + std::string(variants[i].tag) + "`";
    }
  }
  return FamilyDesc{
      "internally tagged enum " + std::string(name), std::string(tag_key), std::move(expected), variants, count, index};
}

// --- any values -------------------------------------------------------------

bool read_any(Reader& r, std::string& out) {
  std::string scratch;
  std::string_view s;
  switch (r.peek()) {
    case '"':
      if (!r.string(s, scratch)) return false;
      write_string(out, s);
      return true;
    case 't':
    case 'f': {
      bool b;
      if (!r.boolean(b)) return false;
      out += b ? "true" : "false";
      return true;
    }
    case 'n':
      if (!r.null()) return false;
      out += "null";
      return true;
    case '{': {
      if (!r.enter()) return false;
      out += '{';
      std::unordered_set<std::string> keys;
      for (bool first = true;; first = false) {
        int k = r.next_key(first, s, scratch);
        if (k < 0) return false;
        if (k == 0) break;
        // A value carried through must mean one thing to every reader.
        if (!keys.emplace(s).second) return r.fail("duplicate field `" + std::string(s) + "`");
        if (!first) out += ',';
        write_string(out, s);
        out += ':';
        if (!r.colon_value() || !read_any(r, out)) return false;
      }
      out += '}';
      return r.close_object();
    }
    case '[': {
      if (!r.enter()) return false;
      out += '[';
      for (bool first = true;; first = false) {
        int k = r.next_element(first);
        if (k < 0) return false;
        if (k == 0) break;
        if (!first) out += ',';
        if (!read_any(r, out)) return false;
      }
      out += ']';
      return r.close_array();
    }
    case 0: return r.fail("EOF while parsing a value");
    default: {
      char c = r.peek();
      if (c != '-' && (c < '0' || c > '9')) return r.fail_peek("expected value");
      Number n;
      if (!r.number(n)) return false;
      if (n.kind == Number::kUnsigned) {
        write_unsigned(out, n.u);
      } else if (n.kind == Number::kSigned) {
        write_signed(out, n.i);
      } else {
        write_double(out, n.f);
      }
      return true;
    }
  }
}

Result<Any> Any::from_text(std::string_view text) {
  Reader r(text, true);
  std::string out;
  if (!read_any(r, out) || !r.finish()) return make_error(r.take_error());
  return Any::from_compact(std::move(out));
}

std::string pretty(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    switch (c) {
      case '"': {
        size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        out.append(compact, i, end + 1 - i);
        i = end;
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quelt::json
