// Test helpers: run a shell command and read what it printed, and describe
// a zip archive with Python's zipfile (one line per entry).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace quelt::files::testing {

struct Ran {
  int status = -1;
  std::string out;
};

inline Ran run_shell(const std::string& cmd) {
  Ran r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// "name|method|date_time|size|utf8flag" per entry, after Python's own
// check of every entry's CRC (testzip); "BAD name" when one fails.
inline Ran python_zip_describe(const std::filesystem::path& zip, bool test_data = true) {
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if sys.argv[2] == '1':\n"
      "    bad = z.testzip()\n"
      "    if bad: print('BAD', bad); sys.exit(1)\n"
      "for i in z.infolist():\n"
      "    print('%s|%d|%04d-%02d-%02d %02d:%02d:%02d|%d|%d' % ((i.filename, i.compress_type) + i.date_time + "
      "(i.file_size, i.flag_bits >> 11 & 1)))\n";
  return run_shell("python3 -c " + sh_quote(script) + " " + sh_quote(zip.string()) + (test_data ? " 1" : " 0"));
}

}  // namespace quelt::files::testing
