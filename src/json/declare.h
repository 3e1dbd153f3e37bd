// The declaration macros for record tables and tagged families. Include
// this in the .cc file that holds a family's tables, never in a header.
//
//   QUELT_JSON_RECORD(Report, QUELT_F(dropped), QUELT_F(frames), QUELT_F(latency_ms), QUELT_F(received_bps));
//   QUELT_JSON_VARIANT(ClientMsg, Hello, QUELT_F(token), QUELT_F(codecs, defaulted), ...);
//   QUELT_JSON_UNIT(ClientMsg, Sas);
//   QUELT_JSON_FAMILY(ClientMsg, "t", QUELT_V("hello", Hello), QUELT_V("passkey", Response), ...);
//
// QUELT_F(member [, flags]) names a member whose key is its own name;
// QUELT_K("key", member [, flags]) a member under another key. Flags:
// `defaulted` (may be missing on reading) and `omit` (left out on writing
// when absent, false, zero or empty), combined with |.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <variant>

#include "json/record.h"
#include "json/text_value.h"
#include "json/traits.h"

namespace quelt::json {

template <auto M>
struct MemberInfo;
template <class C, class T, T C::*M>
struct MemberInfo<M> {
  using Class = C;
  using Type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsOptional<Loose<T>> = true;

template <auto M>
constexpr auto text_reader() {
  using C = typename MemberInfo<M>::Class;
  using T = typename MemberInfo<M>::Type;
  using Fn = bool (*)(std::string_view, void*, std::string&);
  if constexpr (TextValue<T>::kReadable) {
    return Fn([](std::string_view text, void* o, std::string& fault) {
      return TextValue<T>::parse(text, static_cast<C*>(o)->*M, fault);
    });
  } else {
    return Fn(nullptr);
  }
}

template <auto M>
constexpr FieldDesc make_field(std::string_view key, uint8_t flags = 0) {
  using C = typename MemberInfo<M>::Class;
  using T = typename MemberInfo<M>::Type;
  return FieldDesc{
      key,
      flags,
      kIsOptional<T>,
      [](Reader& r, void* o) { return Traits<T>::read(r, static_cast<C*>(o)->*M); },
      [](std::string& out, const void* o) { Traits<T>::write(out, static_cast<const C*>(o)->*M); },
      [](const void* o) { return Traits<T>::empty(static_cast<const C*>(o)->*M); },
      text_reader<M>(),
  };
}

template <class... F>
constexpr std::array<FieldDesc, sizeof...(F)> field_list(F... f) {
  return {f...};
}

// Reads the members kept for a variant (the object without its tag).
bool read_record_kept(const KeptMembers& kept, const RecordDesc& desc, void* out, std::string& error);
bool read_family_kept(const KeptMembers& kept, const FamilyDesc& desc, void* out, std::string& error);
// Writes ,"key":value for each field (the tag was written first).
void write_fields_after_tag(std::string& out, const RecordDesc& desc, const void* record);
void write_family_after_tag(std::string& out, const FamilyDesc& desc, const void* family);

template <class V, class T, size_t I = 0>
constexpr size_t alternative_index() {
  static_assert(I < std::variant_size_v<V>, "type is not an alternative of the family");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>) {
    return I;
  } else {
    return alternative_index<V, T, I + 1>();
  }
}

template <class V, class T>
VariantDesc make_variant(std::string_view tag) {
  constexpr size_t I = alternative_index<V, T>();
  return VariantDesc{
      tag,
      I,
      [](const KeptMembers& kept, void* fam, std::string& error) {
        T& body = static_cast<V*>(fam)->template emplace<I>();
        if constexpr (Family<T>) {
          return read_family_kept(kept, json_family(&body), &body, error);
        } else {
          return read_record_kept(kept, json_record(&body), &body, error);
        }
      },
      [](std::string& out, const void* fam) {
        const T& body = std::get<I>(*static_cast<const V*>(fam));
        if constexpr (Family<T>) {
          write_family_after_tag(out, json_family(&body), &body);
        } else {
          write_fields_after_tag(out, json_record(&body), &body);
        }
      },
  };
}

template <class V, class T>
VariantDesc make_other_variant(std::string_view tag) {
  VariantDesc d = make_variant<V, T>(tag);
  d.other = true;
  return d;
}

// Checks that the variants are listed in the std::variant's order and
// builds the "one of ..." list of the unknown-variant error.
FamilyDesc make_family_desc(std::string_view name, std::string_view tag_key, const VariantDesc* variants, size_t count,
                            size_t alternatives, size_t (*index)(const void*));

}  // namespace quelt::json

#define QUELT_JSON_RECORD_AS(Type, Phrase, IsUnit, ...)                                               \
  const ::quelt::json::RecordDesc& json_record(const Type*) {                                         \
    using Self [[maybe_unused]] = Type;                                                               \
    using namespace ::quelt::json::field_flags;                                                       \
    static constexpr auto kFields = ::quelt::json::field_list(__VA_ARGS__);                           \
    static_assert(kFields.size() <= 256, "records hold at most 256 fields");                          \
    static constexpr ::quelt::json::RecordDesc kDesc{Phrase, kFields.data(), kFields.size(), IsUnit}; \
    return kDesc;                                                                                     \
  }

// A record read and written on its own or as the body of a variant.
#define QUELT_JSON_RECORD(Type, ...) QUELT_JSON_RECORD_AS(Type, "struct " #Type, false, __VA_ARGS__)
// A record whose errors name it differently from its C++ type: "struct Name".
#define QUELT_JSON_RECORD_NAMED(Type, Name, ...) QUELT_JSON_RECORD_AS(Type, "struct " #Name, false, __VA_ARGS__)
// A variant whose fields stand beside the tag.
#define QUELT_JSON_VARIANT(FamilyName, Type, ...) \
  QUELT_JSON_RECORD_AS(Type, "struct variant " #FamilyName "::" #Type, false, __VA_ARGS__)
// A variant that carries nothing.
#define QUELT_JSON_UNIT(FamilyName, Type) QUELT_JSON_RECORD_AS(Type, "unit variant " #FamilyName "::" #Type, true)

#define QUELT_F(member, ...) ::quelt::json::make_field<&Self::member>(#member __VA_OPT__(, ) __VA_ARGS__)
#define QUELT_K(key, member, ...) ::quelt::json::make_field<&Self::member>(key __VA_OPT__(, ) __VA_ARGS__)

#define QUELT_JSON_FAMILY(FamilyType, TagKey, ...)                                             \
  const ::quelt::json::FamilyDesc& json_family(const FamilyType*) {                            \
    using Family [[maybe_unused]] = FamilyType;                                                \
    static const ::quelt::json::VariantDesc kVariants[] = {__VA_ARGS__};                       \
    static const ::quelt::json::FamilyDesc kDesc = ::quelt::json::make_family_desc(            \
        #FamilyType, TagKey, kVariants, std::size(kVariants), std::variant_size_v<FamilyType>, \
        [](const void* f) { return static_cast<const FamilyType*>(f)->index(); });             \
    return kDesc;                                                                              \
  }

#define QUELT_V(tag, Type) ::quelt::json::make_variant<Family, Type>(tag)
// The catch-all variant: read for any tag that names no other variant
// (written with `tag`).
#define QUELT_V_OTHER(tag, Type) ::quelt::json::make_other_variant<Family, Type>(tag)
