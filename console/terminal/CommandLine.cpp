#include "console/terminal/CommandLine.h"

#include <getopt.h>

#include <array>
#include <optional>

#include "console/terminal/MessageWidth.h"
#include "console/terminal/Version.h"

namespace {

// Every line fits a terminal of 80 columns without wrapping: 79 characters at most.
constexpr std::string_view kHelp =
    "Usage: percent [--no-sound] [--colors=auto|mono|16|256|24bit]\n"
    "A full-screen percent calculator for the terminal: a percent of a whole, what\n"
    "percent a number is of a whole, an increase in percent, and a proportion.\n"
    "\n"
    "Options:\n"
    "      --no-sound     open no sound device; tones become silent pauses\n"
    "      --colors=TIER  the colours to use: auto (from the terminal; the default),\n"
    "                     mono (bold and blink only), 16, 256 or 24bit\n"
    "  -h, --help         show this help and end\n"
    "  -V, --version      show the version and end\n"
    "\n"
    "Type a number and press Enter; an empty entry skips the rest of a row. At the\n"
    "closing prompt N ends the program and any other key starts again; Ctrl-C ends\n"
    "it at once. The manual page percent(1) says more.\n";

constexpr std::string_view kVersion =
    "percent " PERCENT_VERSION
    "\n"
    "Copyright (c) 2026-2027 The percent authors\n"
    "MIT License: you may use, copy, change and share it; it comes with no warranty.\n";

constexpr std::string_view kSeeHelp = "; see --help\n";

// The long options. Those without a short form return a value past any character.
enum : int { kNoSoundOption = 256, kColoursOption };

constexpr std::array<option, 5> kLongOptions{{
    {"no-sound", no_argument, nullptr, kNoSoundOption},
    {"colors", required_argument, nullptr, kColoursOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// A leading "+" stops at the first argument that is not an option instead of reordering
// argv; a leading ":" makes a missing value return ':' rather than '?'.
constexpr const char* kShortOptions = "+:hV";

struct ColourTier {
  std::string_view name;
  std::optional<ColourDepth> depth;  // none: decided from the terminal
};

constexpr std::array<ColourTier, 5> kColourTiers{{
    {"auto", std::nullopt},
    {"mono", ColourDepth::kMonochrome},
    {"16", ColourDepth::kAnsi16},
    {"256", ColourDepth::kXterm256},
    {"24bit", ColourDepth::kTrueColour},
}};

// A usage error whose message is "percent: ", the fault, and where to look for help.
CommandLine UsageError(std::string_view fault) {
  CommandLine command;
  command.action = CommandAction::kUsageError;
  command.message = "percent: " + std::string(fault) + std::string(kSeeHelp);
  return command;
}

// A usage error whose fault names the user's own words in quotes between the texts before and
// after, fitted so that the line is at most kMessageWidth columns wide.
CommandLine UsageError(std::string_view before, std::string_view words,
                       std::string_view after = {}) {
  const std::size_t fixed = UsageError(before).message.size() - 1 + after.size() + 2;
  return UsageError(std::string(before) + "'" + FitWords(words, kMessageWidth - fixed) + "'" +
                    std::string(after));
}

// The option as the user wrote it, for a message: a long one up to any "=", a short one as
// "-" and its letter.
std::string OptionName(std::string_view argument, int shortOption) {
  if (argument.starts_with("--")) return std::string(argument.substr(0, argument.find('=')));
  return std::string("-") + static_cast<char>(shortOption);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char* const argv[]) {
  CommandLine command;
  // The usual start has no arguments: nothing to parse, and getopt's code is never paged in.
  if (argc <= 1) return command;
  // getopt_long keeps its place in globals: 0 starts it afresh, and opterr 0 keeps it quiet.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int option = getopt_long(argc, argv, kShortOptions, kLongOptions.data(), nullptr);
    if (option == -1) break;
    switch (option) {
      case 'h':
        command.action = CommandAction::kHelp;
        return command;
      case 'V':
        command.action = CommandAction::kVersion;
        return command;
      case kNoSoundOption:
        command.options.sound = false;
        break;
      case kColoursOption: {
        const std::string_view value = optarg;
        const ColourTier* chosen = nullptr;
        for (const ColourTier& tier : kColourTiers) {
          if (tier.name == value) chosen = &tier;
        }
        if (chosen == nullptr) {
          return UsageError("--colors is auto, mono, 16, 256 or 24bit, not ", value);
        }
        command.options.colours = chosen->depth;
        break;
      }
      case ':':
        return UsageError("'--colors' needs a value: auto, mono, 16, 256 or 24bit");
      default: {
        // getopt_long leaves optopt 0 for an unknown long option and sets it to the option's
        // value for a known one given a value it does not take.
        const std::string_view argument = argv[previous];
        const std::string name = OptionName(argument, optopt);
        if (argument.starts_with("--") && optopt != 0) {
          return UsageError("option ", name, " takes no value");
        }
        return UsageError("unknown option ", name);
      }
    }
  }
  if (optind < argc) return UsageError("unexpected argument ", argv[optind]);
  return command;
}

std::string_view HelpText() {
  return kHelp;
}

std::string_view VersionText() {
  return kVersion;
}
