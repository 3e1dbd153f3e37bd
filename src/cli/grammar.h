// The command line as data: the host options and every subcommand with its
// arguments, about and help texts. The parser is built from this table and
// the parsed values are read back by the same identifiers.
#pragma once

#include <string>
#include <vector>

namespace quelt::cli {

enum class ArgKind {
  Flag,      // true when given; takes no value
  Text,      // UTF-8 text, exactly as typed
  Path,      // any non-empty text
  Port,      // 0..65535
  Int32,     // signed 32-bit
  Float,     // decimal floating point
  Whole,     // unsigned 64-bit, optional leading +
  Size,      // unsigned machine-size, optional leading +
  Duration,  // 90, 30m, 24h, 7d, 1w
  Point,     // x,y
  Words,     // positional: every remaining word
  Repeat,    // option: each use adds one value
  Split,     // option: each use adds its comma-separated pieces
};

struct ArgSpec {
  std::string id;  // field identifier (snake_case)
  ArgKind kind = ArgKind::Flag;
  std::string name;        // "--for", "-n"; empty for a positional
  std::string value_name;  // "DURATION"; the positional's name
  std::string help;        // empty: listed without a description
  std::string def;         // default text; empty: none
  std::vector<std::string> choices;
  bool has_default = false;
  bool required = false;
  bool hidden = false;
  bool optional_value = false;  // `--revoke [<ID>]`
  std::string needs;            // id of an argument that must come with it
  std::string excludes;         // id of an argument it cannot come with
  std::string env;              // environment variable read when the option is absent

  bool positional() const { return name.empty(); }
  bool takes_value() const { return kind != ArgKind::Flag; }
};

struct CommandSpec {
  std::string name;
  std::string about;
  bool hidden = false;
  std::string group;  // the help's heading for it; empty: the other subcommands'
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;

  const ArgSpec* arg(const std::string& id) const;
  const CommandSpec* subcommand(const std::string& name) const;
};

inline constexpr const char* kCommandName = "quelt";
inline constexpr const char* kAbout = "Low-latency remote desktop for your computer";

// The whole command `quelt`: the host options as `args` and the 36
// subcommands in help order. Built once per process, on first use, so the
// default of --token-file names the configuration folder of that moment.
const CommandSpec& cli_grammar();

}  // namespace quelt::cli
