#include "options.h"

#include <CLI/CLI.hpp>

const char kTryHelp[] = "Try 'jpgtest --help'.";

namespace {

// What the program does, the usage line's second line; the exit statuses after the options.
const char kDescription[] =
    "Decodes each PICTURE (a file, or a folder's .jpg, .jpeg, .jpe and .jfif files, by name)\n"
    "with the decoder library, times it and shows the picture with a report; with --no-window,\n"
    "prints one tab-separated line per picture. With --lib given twice or more, each picture is\n"
    "decoded by every library in turn, one line per library, compared with the first.";
const char kExitStatus[] =
    "Exit status: 0 every picture decoded with status 0 (and passed --check, and the same from\n"
    "every library), 1 some did not, 2 a usage error, a file not read or written, no JPEG file\n"
    "in a folder, no display or no library, 3 a picture whose child crashed or timed out\n"
    "(--isolate), 7 a missing entry point; the highest that applies.";

// Seconds above 0.
std::string check_seconds(std::string& value) {
  char* end = nullptr;
  const double s = strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size()) return "'" + value + "' is not a number";
  if (!(s > 0) || s > 1e6) return "'" + value + "' is not above 0 (at most 1000000)";
  return "";
}

// A whole number from `low` to `high`; the message names the value.
CLI::Validator whole_number(long long low, long long high) {
  const std::string range = std::to_string(low) + " or more (at most " +
                            (high == (1 << 30) ? std::string("2^30") : std::to_string(high)) + ")";
  return CLI::Validator(
      [=](std::string& value) -> std::string {
        size_t used = 0;
        long long n = 0;
        try {
          n = std::stoll(value, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != value.size()) return "'" + value + "' is not a number";
        if (n < low || n > high) return "'" + value + "' is not " + range;
        return "";
      },
      "N");
}

std::string check_format(std::string& value) {
  if (value == "tsv" || value == "csv" || value == "json") return "";
  return "'" + value + "' is not tsv, csv or json";
}

// GNU-style help: the usage line, what the program does, then one aligned line per option.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return std::string("Usage: jpgtest [OPTIONS] PICTURE...\n"
                       "  or:  jpgtest   (the fixed sequence on \"testinp.jpg\")\n") +
           kDescription + "\n";
  }
  std::string make_positionals(const CLI::App*) const override { return ""; }
};

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  bool version = false;

  CLI::App app("", "jpgtest");
  app.footer(kExitStatus);
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->column_width(26);
  app.allow_windows_style_options(false);
  app.set_help_flag("--help", "show this help");
  std::string format = "tsv";
  constexpr long long kMostCalls = 1 << 30;
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  // One line per option, in the order --help shows them.
  app.add_option("--repeat", o.repeat, "decode each picture N times (default 1, at most 2^30)")->option_text("N")->check(whole_number(1, kMostCalls))->multi_option_policy(last);
  app.add_option("--warmup", o.warmup, "N untimed decodes before those (default 0)")->option_text("N")->check(whole_number(0, kMostCalls))->multi_option_policy(last);
  app.add_option("--lib", o.libs, "bind this library file, never searched for; again to compare")->option_text("PATH")->allow_extra_args(false);
  app.add_flag("--check", o.check, "compare every decode with libjpeg-turbo's");
  app.add_option("--tolerance", o.tolerance, "--check passes when no channel differs by more (default 0)")->option_text("N")->check(whole_number(0, 255))->multi_option_policy(last);
  app.add_option("--save", o.save, "write each picture as PNG into DIR, with --check its differences")->option_text("DIR")->multi_option_policy(last);
  app.add_flag("--recursive", o.recursive, "a folder's subfolders too");
  app.add_flag("--no-window", o.no_window, "no window: one line per picture on stdout");
  app.add_option("--format", format, "the lines' form: tsv (default), csv or json (JSON Lines)")->option_text("tsv|csv|json")->check(CLI::Validator(check_format, "FORMAT"))->multi_option_policy(last);
  app.add_flag("--isolate", o.isolate, "each picture in a child process: a crash or hang loses only it");
  app.add_option("--timeout", o.timeout_s, "with --isolate, end a picture's child after S seconds (default 60)")->option_text("S")->check(CLI::Validator(check_seconds, "S"))->multi_option_policy(last);
  // The child of --isolate; not for people.
  app.add_option("--isolated-item", o.isolated_item, "")->group("")->multi_option_policy(last);
  app.add_flag("--version", version, "show the program's and the libraries' versions");
  app.add_option("PICTURE", o.pictures, "a JPEG file or a folder");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.action = OptionsAction::help;
    parsed.text = app.help();
    // The hidden option's empty group leaves a second blank line before the footer.
    for (size_t at; (at = parsed.text.find("\n\n\n")) != std::string::npos;) parsed.text.erase(at, 1);
    return parsed;
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 words a missing value as "--lib: 1 required TEXT missing".
    const std::string what = e.what();
    const bool missing = what.find(" required ") != std::string::npos && what.size() > 8 &&
                         what.compare(what.size() - 8, 8, " missing") == 0;
    parsed.text = "jpgtest: " + (missing ? "option '" + what.substr(0, what.find(':')) + "' needs a value" : what);
    return parsed;
  } catch (const CLI::ParseError& e) {
    parsed.text = std::string("jpgtest: ") + e.what();
    return parsed;
  }
  o.format = format == "csv" ? LineFormat::csv : format == "json" ? LineFormat::json : LineFormat::tsv;
  if (version) {
    parsed.action = OptionsAction::version;
  } else if (o.pictures.empty()) {
    parsed.text = "jpgtest: no PICTURE given";
  } else if (o.isolate && !o.no_window) {
    parsed.text = "jpgtest: --isolate needs --no-window";
  } else if (app.count("--timeout") > 0 && !o.isolate) {
    parsed.text = "jpgtest: --timeout needs --isolate";
  } else {
    parsed.action = OptionsAction::run;
  }
  return parsed;
}
