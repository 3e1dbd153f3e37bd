#include "cli/parse.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "base/version.h"
#include "cli/grammar.h"
#include "cli/matches.h"
#include "cli/values.h"

namespace quelt::cli {

namespace {

std::string cli_name(const ArgSpec& a) { return a.positional() ? a.value_name : a.name; }

std::string shown_name(const ArgSpec& a) {
  if (a.positional()) {
    std::string s = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
    return a.kind == ArgKind::Words ? s + "..." : s;
  }
  if (!a.takes_value()) return a.name;
  return a.name + (a.optional_value ? " [<" + a.value_name + ">]" : " <" + a.value_name + ">");
}

// Usage line of a (sub)command: `prog sub [OPTIONS] <REQ> [OPT]`.
std::string usage_line(const std::string& prog, const std::vector<const CommandSpec*>& path) {
  std::string line = "Usage: " + prog;
  for (size_t i = 1; i < path.size(); ++i) line += " " + path[i]->name;
  const CommandSpec& c = *path.back();
  std::string positionals;
  for (const auto& a : c.args) {
    if (a.positional()) {
      positionals += " " + shown_name(a);
    } else if (a.required) {
      line += " " + shown_name(a);
    }
  }
  line += " [OPTIONS]" + positionals;
  if (!c.subcommands.empty()) line += " [COMMAND]";
  return line;
}

// Help in the familiar layout: usage, value names, defaults, possible
// values and the environment variable after each text.
class Formatter : public CLI::Formatter {
 public:
  std::map<const CLI::Option*, const ArgSpec*> args;
  std::map<const CLI::App*, std::vector<const CommandSpec*>> paths;
  std::string prog;

  // Subcommands first, then the options.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    return make_description(app) + make_usage(app, std::move(name)) + make_subcommands(app, mode) +
           make_positionals(app) + make_groups(app, mode) + "\n" + make_footer(app);
  }
  std::string make_usage(const CLI::App* app, std::string) const override {
    auto it = paths.find(app);
    if (it == paths.end()) return {};
    return usage_line(prog, it->second) + "\n";
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    auto it = args.find(opt);
    if (it == args.end() || !it->second->takes_value() || it->second->positional()) return {};
    const ArgSpec& a = *it->second;
    return a.optional_value ? " [<" + a.value_name + ">]" : " <" + a.value_name + ">";
  }
  std::string make_option_desc(const CLI::Option* opt) const override {
    auto it = args.find(opt);
    if (it == args.end()) return opt->get_description();
    const ArgSpec& a = *it->second;
    std::string d = a.help;
    auto add = [&](const std::string& s) { d += (d.empty() ? "" : " ") + s; };
    if (a.has_default) add("[default: " + a.def + "]");
    if (!a.choices.empty()) {
      std::string list;
      for (const auto& c : a.choices) list += (list.empty() ? "" : ", ") + c;
      add("[possible values: " + list + "]");
    }
    if (!a.env.empty()) add("[env: " + a.env + "=]");
    return d;
  }
};

struct Built {
  std::unique_ptr<CLI::App> app;
  std::shared_ptr<Formatter> formatter;
  std::map<const CLI::App*, const CommandSpec*> specs;
  CLI::App* help_command = nullptr;
};

void add_args(CLI::App& app, const CommandSpec& spec, Formatter& fmt) {
  for (const auto& a : spec.args) {
    CLI::Option* o = nullptr;
    if (a.kind == ArgKind::Flag) {
      o = app.add_flag(a.name, a.help);
      o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      o->disable_flag_override();
    } else {
      o = app.add_option(cli_name(a), a.help);
      switch (a.kind) {
        case ArgKind::Words: o->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args(true); break;
        case ArgKind::Repeat: o->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll); break;
        case ArgKind::Split:
          o->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->delimiter(',');
          break;
        default:
          if (a.optional_value) {
            o->expected(0, 1);
          } else {
            o->expected(1);
          }
          o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
          break;
      }
      const ArgSpec* spec_ptr = &a;
      o->check(CLI::Validator(
          [spec_ptr](std::string& value) -> std::string {
            if (spec_ptr->optional_value && value.empty()) return {};
            auto r = check_value(*spec_ptr, value);
            return r ? std::string() : r.message();
          },
          "", ""));
    }
    if (a.required) o->required();
    if (a.hidden) o->group("");
    fmt.args[o] = &a;
  }
  for (const auto& a : spec.args) {
    CLI::Option* o = app.get_option(cli_name(a));
    if (!a.needs.empty()) o->needs(app.get_option(cli_name(*spec.arg(a.needs))));
  }
}

// `only`: the one subcommand of `spec` to add, or all of them.
void add_command(CLI::App& app, const CommandSpec& spec, std::vector<const CommandSpec*> path, Built& b,
                 const CommandSpec* only = nullptr) {
  path.push_back(&spec);
  b.formatter->paths[&app] = path;
  b.specs[&app] = &spec;
  add_args(app, spec, *b.formatter);
  for (const auto& sub : spec.subcommands) {
    if (only != nullptr && &sub != only) continue;
    CLI::App* s = app.add_subcommand(sub.name, sub.about);
    s->formatter(b.formatter);
    if (sub.hidden) s->group("");
    if (!sub.hidden && !sub.group.empty()) s->group(sub.group);
    add_command(*s, sub, path, b);
  }
  if (!spec.subcommands.empty()) app.require_subcommand(0, 1);
}

// The whole table, or with `only` the top-level command and that one
// subcommand: what a command line that names it first can reach.
Built cli_command(const std::string& prog, const CommandSpec* only = nullptr) {
  Built b;
  const CommandSpec& grammar = cli_grammar();
  b.app = std::make_unique<CLI::App>(grammar.about, prog);
  b.formatter = std::make_shared<Formatter>();
  b.formatter->prog = prog;
  b.app->formatter(b.formatter);
  b.app->set_version_flag("-V,--version", std::string(kCommandName) + " " + kVersion);
  add_command(*b.app, grammar, {}, b, only);
  // Listed in the help only: `help [COMMAND]...` is answered before parsing.
  b.help_command = b.app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  b.help_command->formatter(b.formatter);
  b.help_command->add_option("COMMAND", "The subcommand, and its subcommands, to show the help of")
      ->expected(0, CLI::detail::expected_max_vector_size);
  return b;
}

// The deepest (sub)command the parser entered, with its grammar path.
std::pair<const CLI::App*, std::vector<const CommandSpec*>> concerned(const Built& b) {
  const CLI::App* app = b.app.get();
  for (;;) {
    auto subs = app->get_subcommands();
    if (subs.empty()) break;
    app = subs.back();
  }
  auto it = b.formatter->paths.find(app);
  if (it == b.formatter->paths.end()) return {b.app.get(), {&cli_grammar()}};
  return {app, it->second};
}

ParseExit error_exit(const Built& b, const std::string& message) {
  auto [app, path] = concerned(b);
  (void)app;
  ParseExit e;
  e.code = 2;
  e.err =
      "error: " + message + "\n\n" + usage_line(b.formatter->prog, path) + "\n\nFor more information, try '--help'.\n";
  return e;
}

const ArgSpec* option_named(const CommandSpec& spec, std::string_view name) {
  for (const auto& a : spec.args) {
    if (!a.positional() && a.name == name) return &a;
  }
  return nullptr;
}

// `help [COMMAND]...` as the subcommand: the names after it.
std::optional<std::vector<std::string>> help_request(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& t = argv[i];
    if (t == "--") return std::nullopt;
    if (t.starts_with("-")) {
      const ArgSpec* a = option_named(cli_grammar(), t);
      if (a != nullptr && a->takes_value() && t.find('=') == std::string::npos) ++i;
      continue;
    }
    if (t != "help") return std::nullopt;
    return std::vector<std::string>(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
  }
  return std::nullopt;
}

// A separate argument that begins with `-` is an option, never a value:
// `--fps -5` is refused, `--fps=-5` is not. The parser library would take
// a negative number as the value.
std::optional<std::string> dash_value_check(const std::vector<std::string>& argv) {
  const CommandSpec* spec = &cli_grammar();
  bool subcommand_seen = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& t = argv[i];
    if (t == "--") break;
    if (t.starts_with("-") && t.find('=') != std::string::npos) {
      const ArgSpec* a = option_named(*spec, std::string_view(t).substr(0, t.find('=')));
      if (a != nullptr && a->kind == ArgKind::Path && t.ends_with("=")) {
        return "a value is required for '" + shown_name(*a) + "' but none was supplied";
      }
      continue;
    }
    if (t.starts_with("-")) {
      const ArgSpec* a = option_named(*spec, t);
      if (a == nullptr || !a->takes_value()) continue;
      if (a->kind == ArgKind::Path && i + 1 < argv.size() && argv[i + 1].empty()) {
        return "a value is required for '" + shown_name(*a) + "' but none was supplied";
      }
      bool next_is_dash = i + 1 < argv.size() && argv[i + 1].size() > 1 && argv[i + 1][0] == '-';
      // A negative number was meant as the value: say so, not that it is missing.
      if (next_is_dash && !a->optional_value && std::isdigit(static_cast<unsigned char>(argv[i + 1][1]))) {
        const std::string& v = argv[i + 1];
        std::string problem = "invalid value '" + v + "' for '" + shown_name(*a) + "'";
        if (check_value(*a, v)) problem += ": write " + a->name + "=" + v + " for a value that begins with '-'";
        return problem;
      }
      const bool last = i + 1 >= argv.size();
      if ((next_is_dash || last) && !a->optional_value) {
        return "a value is required for '" + shown_name(*a) + "' but none was supplied";
      }
      if (i + 1 < argv.size() && !next_is_dash) ++i;
      continue;
    }
    if (!t.starts_with("-") && !spec->subcommands.empty() && (!subcommand_seen || spec != &cli_grammar())) {
      if (const CommandSpec* sub = spec->subcommand(t)) {
        spec = sub;
        subcommand_seen = true;
        continue;
      }
    }
    if (!t.starts_with("-") && spec == &cli_grammar()) break;  // an unknown word: the parser reports it
  }
  return std::nullopt;
}

void fill_matches(const CLI::App& app, const CommandSpec& spec, Matches& m, const Built& b) {
  m.name = spec.name;
  for (const auto& a : spec.args) {
    const CLI::Option* o = app.get_option_no_throw(cli_name(a));
    size_t count = o ? o->count() : 0;
    if (a.kind == ArgKind::Flag) {
      m.values[a.id] = {count > 0 ? "true" : "false"};
      continue;
    }
    if (count > 0) {
      std::vector<std::string> results = o->results();
      if (a.optional_value && results.empty()) results = {""};
      m.values[a.id] = std::move(results);
    } else if (!a.env.empty() && std::getenv(a.env.c_str()) != nullptr) {
      m.values[a.id] = {std::getenv(a.env.c_str())};
    } else if (a.has_default) {
      m.values[a.id] = {a.def};
    }
  }
  for (const CLI::App* sub : app.get_subcommands()) {
    auto it = b.specs.find(sub);
    if (it == b.specs.end()) continue;
    m.subcommand = std::make_shared<Matches>();
    fill_matches(*sub, *it->second, *m.subcommand, b);
  }
}

// Arguments that cannot be given together, in the deepest command entered.
std::optional<std::string> excludes_check(const Built& b) {
  auto [app, path] = concerned(b);
  const CommandSpec& spec = *path.back();
  for (const auto& a : spec.args) {
    if (a.excludes.empty()) continue;
    const ArgSpec* other = spec.arg(a.excludes);
    if (app->count(cli_name(a)) > 0 && app->count(cli_name(*other)) > 0) {
      return "the argument '" + shown_name(*other) + "' cannot be used with '" + shown_name(a) + "'";
    }
  }
  return std::nullopt;
}

// Edits (insert, delete, replace one letter) between two words.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unrecognized subcommand" with the listed subcommand nearest to what was
// typed, when one is near enough to be the one meant.
std::string unknown_subcommand(const CLI::App& parent, const std::string& typed) {
  std::string message = "unrecognized subcommand '" + typed + "'";
  std::string best;
  size_t best_distance = 3;  // two edits at the most
  for (const CLI::App* s : parent.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); })) {
    const size_t d = edit_distance(typed, s->get_name());
    if (d < best_distance && d < s->get_name().size()) {
      best = s->get_name();
      best_distance = d;
    }
  }
  if (!best.empty()) message += "; did you mean `" + best + "`?";
  return message;
}

// The parser's own count refusal ("--json: At Most 1 required but received
// 2") said in words. A missing value is found before the parser runs.
std::string mismatch_text(std::string_view what) {
  const size_t colon = what.find(": ");
  if (colon == std::string_view::npos || !what.substr(colon + 2).starts_with("At Most")) return std::string(what);
  return "the option '" + std::string(what.substr(0, colon)) + "' can't be given more than once";
}

// `help [COMMAND]...`: the help of the command or of the named subcommand.
ParseExit help_command(const Built& b, const std::vector<std::string>& names) {
  const CLI::App* target = b.app.get();
  for (const auto& name : names) {
    if (name == "-h" || name == "--help") return ParseExit{0, b.help_command->help(), ""};
    const CLI::App* next = nullptr;
    for (const CLI::App* s : target->get_subcommands([](const CLI::App*) { return true; })) {
      if (s->get_name() == name && s != b.help_command) next = s;
    }
    if (next == nullptr) return error_exit(b, unknown_subcommand(*target, name));
    target = next;
  }
  return ParseExit{0, target->help(), ""};
}

}  // namespace

ParseOutcome cli_parse(const std::vector<std::string>& argv) {
  // The version alone is answered before the table is built: building every
  // subcommand's options costs more than the rest of the program's start.
  if (argv.size() == 2 && (argv[1] == "--version" || argv[1] == "-V")) {
    return ParseExit{0, std::string(kCommandName) + " " + kVersion + "\n", ""};
  }
  std::string prog = argv.empty() ? std::string(kCommandName) : std::filesystem::path(argv[0]).filename().string();
  const auto help = help_request(argv);
  // A line that begins with a subcommand's name reaches that subcommand
  // alone: the others' options need not be built (most of a short
  // command's start).
  const CommandSpec* first = !help && argv.size() >= 2 ? cli_grammar().subcommand(argv[1]) : nullptr;
  Built b = cli_command(prog, first);
  if (help) return help_command(b, *help);
  if (auto problem = dash_value_check(argv)) return error_exit(b, *problem);
  // Words after `--` are positional words of the subcommand; the library
  // would hand them to the top-level command instead.
  auto mark = std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), std::string("--"));
  std::vector<std::string> after_mark(mark == argv.end() ? mark : mark + 1, argv.end());
  std::vector<std::string> rest;
  for (auto it = mark; it != argv.begin() + 1 && it != argv.begin(); --it) rest.push_back(*(it - 1));  // reversed
  try {
    b.app->parse(rest);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, b.app->help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, b.app->help("", CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion&) {
    return ParseExit{0, b.app->version() + "\n", ""};
  } catch (const CLI::ExtrasError& e) {
    const CLI::App* app = concerned(b).first;
    auto rest_args = app->remaining();
    if (rest_args.empty()) return error_exit(b, e.what());
    if (app == b.app.get() && !rest_args[0].starts_with("-"))
      return error_exit(b, unknown_subcommand(*app, rest_args[0]));
    return error_exit(b, "unexpected argument '" + rest_args[0] + "' found");
  } catch (const CLI::ArgumentMismatch& e) {
    return error_exit(b, mismatch_text(e.what()));
  } catch (const CLI::ParseError& e) {
    return error_exit(b, e.what());
  }
  if (auto problem = excludes_check(b)) return error_exit(b, *problem);

  Matches m;
  fill_matches(*b.app, cli_grammar(), m, b);
  if (mark != argv.end()) {
    Matches* deepest = &m;
    while (deepest->subcommand) deepest = deepest->subcommand.get();
    const CommandSpec& spec = *concerned(b).second.back();
    const ArgSpec* words = nullptr;
    for (const auto& a : spec.args) {
      if (a.kind == ArgKind::Words) words = &a;
    }
    if (words == nullptr) {
      if (!after_mark.empty()) return error_exit(b, "unexpected argument '" + after_mark[0] + "' found");
    } else {
      for (const auto& w : after_mark) {
        if (auto ok = check_value(*words, w); !ok) return error_exit(b, ok.message());
        deepest->values[words->id].push_back(w);
      }
    }
  }
  auto args = cli_from_matches(m);
  if (!args) {
    // Conversion errors carry the top-level usage line too.
    ParseExit e;
    e.code = 2;
    e.err = "error: " + args.message() + "\n\n" + usage_line(prog, {&cli_grammar()}) +
            "\n\nFor more information, try '--help'.\n";
    return e;
  }
  return std::move(*args);
}

int cli_error_exit(const ParseExit& exit) {
  if (!exit.out.empty()) {
    std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
    std::fflush(stdout);
  }
  if (!exit.err.empty()) {
    std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
    std::fflush(stderr);
  }
  return exit.code;
}

}  // namespace quelt::cli
