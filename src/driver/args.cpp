// The command line, described for CLI11: the options and FILE belong to the
// top-level command; the subcommands take nothing of their own.
#include "driver/args.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace orvel::driver {
namespace {

// The default level as the command line shows it, computed once.
const std::string& default_opt_level() {
  static const std::string TEXT(bc::opt_level_text(OptLevel::O0));
  return TEXT;
}

struct CommandLine {
  CLI::App app{"", "orvel"};
  std::string file, opt_level;
  bool disable_jit = false, dump_ir = false;
  CLI::App* exec = nullptr;
  CLI::App* fuzz = nullptr;
  CLI::App* help = nullptr;
  std::string help_topic;
  // Required, but marked so only for help and usage texts: CLI11 would take a
  // subcommand name for a missing required positional.
  CLI::Option* file_option = nullptr;
  CLI::Option* opt_level_option = nullptr;
  // The options that take no value (CLI11 accepts "--flag=true").
  std::vector<const CLI::Option*> flags;
};

// Help lists a positional by its value name alone (CLI11 adds the type and
// "REQUIRED").
class HelpFormatter : public CLI::Formatter {
public:
  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->nonpositional() ? CLI::Formatter::make_option_opts(opt) : "";
  }
};

// Prints the help of the top-level command or of the named subcommand, then
// ends parsing with success.
[[noreturn]] void print_help(const CommandLine& cli) {
  const CLI::App* topic = &cli.app;
  if (!cli.help_topic.empty()) {
    topic = nullptr;
    for (const CLI::App* sub : {cli.exec, cli.fuzz, cli.help})
      if (sub->get_name() == cli.help_topic) topic = sub;
    if (!topic) throw CLI::ValidationError("unrecognized subcommand '" + cli.help_topic + "'");
  }
  cli.file_option->required();
  std::string name = topic == &cli.app ? topic->get_name() : "orvel " + topic->get_name();
  std::cout << cli.app.get_formatter()->make_help(topic, name, CLI::AppFormatMode::Normal);
  throw CLI::Success();
}

// Why `text` is not a level; empty when it is one.
std::string opt_level_error(const std::string& text) {
  auto level = bc::parse_opt_level(text);
  if (level) return std::string();
  return "invalid value '" + text + "' (expected 0 or 1): " + level.error();
}

// Args::command: the description of the command line.
void command(CommandLine& cli) {
  CLI::App& app = cli.app;
  cli.file_option = app.add_option("FILE", cli.file, "Path to Orvel source file to execute");
  cli.opt_level_option =
      app.add_option("-O,--opt-level", cli.opt_level,
                     "Set the level of compiler optimizations. -O0 is disabled, -O1 is enabled")
          ->type_name("OPT_LEVEL")
          ->default_val(default_opt_level())
          ->check(CLI::Validator(opt_level_error, "", "OptLevel"));
  cli.flags.push_back(
      app.add_flag("--disable-jit", cli.disable_jit, "Disable the JIT from running"));
  cli.flags.push_back(app.add_flag("--dump-ir", cli.dump_ir,
                                   "Dump the intermediate representations to JSON files"));
  app.formatter(std::make_shared<HelpFormatter>());
  // Unexpected words are gathered and reported in their order (CLI11 lists
  // them reversed).
  app.allow_extras();
  app.require_subcommand(0, 1);
  cli.exec = app.add_subcommand("exec", "Execute the source file");
  cli.fuzz = app.add_subcommand("fuzz", "Fuzz the source file");
  cli.help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  cli.help->add_option("COMMAND", cli.help_topic, "The subcommand whose help to print");
  // Runs as soon as "help" is parsed, before FILE is required.
  cli.help->parse_complete_callback([&cli] { print_help(cli); });
}

// A flag written with a value ("--dump-ir=1") is a usage error, and so is an
// empty level ("--opt-level=", which CLI11 reads as taking the next word).
// Words after "--" are positional.
void reject_attached_values(const CommandLine& cli, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") return;
    if (word == "--" + cli.opt_level_option->get_single_name() + "=")
      throw CLI::ValidationError(cli.opt_level_option->get_name(), opt_level_error(""));
    for (const CLI::Option* flag : cli.flags)
      if (word.starts_with("--" + flag->get_single_name() + "="))
        throw CLI::ArgumentMismatch("--" + flag->get_single_name() +
                                    " takes no value: " + std::string(word));
  }
}

// The words that no argument or subcommand took, in command-line order. CLI11
// lists the "--" that ended the options among them; it is no extra.
void reject_extras(const CommandLine& cli) {
  std::vector<std::string> extras = cli.app.remaining(true);
  if (auto mark = std::ranges::find(extras, "--"); mark != extras.end()) extras.erase(mark);
  if (extras.empty()) return;
  std::string text = extras.size() > 1 ? "The following arguments were not expected:"
                                       : "The following argument was not expected:";
  for (const std::string& word : extras)
    text += " " + word;
  throw CLI::ExtrasError(text, CLI::ExitCodes::ExtrasError);
}

} // namespace

std::expected<Args, int> Args::parse(int argc, const char* const* argv) {
  CommandLine cli;
  command(cli);
  try {
    reject_attached_values(cli, argc, argv);
    cli.app.parse(argc, argv);
    reject_extras(cli);
    if (cli.file_option->count() == 0) throw CLI::RequiredError(cli.file_option->get_name());
  } catch (const CLI::ParseError& error) {
    cli.file_option->required();
    int status = cli.app.exit(error);
    return std::unexpected(status == 0 ? 0 : 2);
  }
  Args args;
  args.file = cli.file;
  args.opt_level = *bc::parse_opt_level(cli.opt_level);
  args.disable_jit = cli.disable_jit;
  args.dump_ir = cli.dump_ir;
  args.mode = cli.fuzz->parsed() ? Mode::Fuzz : Mode::Exec;
  return args;
}

} // namespace orvel::driver
