// Libraries opened when first needed rather than linked: a program whose
// short paths never use a library then doesn't load it, nor what it pulls
// in, at every start. A user lists the functions once, as
// X(function) entries of a macro, and gets a table of pointers under the
// functions' own names:
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct FooLib { FOO_FUNCTIONS(QUELT_SHARED_LIB_POINTER) };
//   Result<const FooLib*> foo_lib() {
//     static const auto opened = shared_lib_load<FooLib>("libfoo.so.1", [](FooLib& t, auto&& find) {
//       FOO_FUNCTIONS(QUELT_SHARED_LIB_FIND) return true; });
//     return opened; }
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "base/result.h"

#define QUELT_SHARED_LIB_POINTER(name) decltype(&::name) name = nullptr;
#define QUELT_SHARED_LIB_FIND(name) \
  if (!find(t.name, #name)) return false;

namespace quelt {

// Opens `soname` for the life of the process (never closed) and fills a
// table through `fill(table, find)`, where `find(pointer, name)` looks one
// function up. The error names the library and what was missing.
template <class Table, class Fill>
Result<const Table*> shared_lib_load(const char* soname, Fill fill) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return make_error(std::string("couldn't load ") + soname + ": " + ::dlerror());
  static Table table;
  std::string missing;
  auto find = [&](auto& pointer, const char* name) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
    if (pointer == nullptr) missing = name;
    return pointer != nullptr;
  };
  if (!fill(table, find)) return make_error(std::string(soname) + " lacks " + missing);
  return &table;
}

}  // namespace quelt
