/*
 * Checks the command line parser through tables of argument lists, each paired with the action,
 * options or message it must give. The table tests pass their arguments to one helper, which
 * builds an argv like the one main receives, calls the parser and confirms argv was left alone; a
 * second helper turns the same arguments into a label for failures. Many parses run in one
 * process, so the tables also depend on getopt's global state being reset at the start of a parse.
 * The help text is tested on its own, without parsing.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal/CommandLine.h"

namespace {

// Runs the parser on "percent" and the given arguments, and checks that argv keeps its order.
CommandLine Parse(std::initializer_list<const char*> arguments) {
  std::vector<std::string> texts{"percent"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of texts, so texts must be complete by now: growing it
  // later could move the strings and leave argv dangling.
  for (std::string& text : texts) argv.push_back(text.data());
  const std::vector<char*> before = argv;
  // argv ends in a null pointer that argc does not count, as in main; the count passed below
  // therefore comes from before.
  argv.push_back(nullptr);
  const CommandLine command = ParseCommandLine(static_cast<int>(before.size()), argv.data());
  // Compares the pointers, not the characters, so even two equal arguments changing places would
  // show.
  EXPECT_EQ(std::vector<char*>(argv.begin(), argv.end() - 1), before);
  return command;
}

// Brackets show where each argument ends: "--colors 256" as two words gives "percent [--colors]
// [256]", as one word "percent [--colors 256]".
std::string Describe(std::initializer_list<const char*> arguments) {
  std::string text = "percent";
  for (const char* argument : arguments) text += std::string(" [") + argument + "]";
  return text;
}

struct RunCase {
  std::initializer_list<const char*> arguments;
  bool sound;
  // Empty both when no --colors is given and when it is auto; the parser does not tell the two
  // apart.
  std::optional<ColourDepth> colours;
};

TEST(CommandLine, OptionsToRunWith) {
  // "--col" and "--no" pass because getopt_long takes any unambiguous start of a long name. When
  // an option is repeated the last one wins, so auto after 16 empties the depth again. A closing
  // "--" is consumed and leaves no stray argument.
  const RunCase cases[] = {
      {{}, true, std::nullopt},
      {{"--no-sound"}, false, std::nullopt},
      {{"--colors=auto"}, true, std::nullopt},
      {{"--colors=mono"}, true, ColourDepth::kMonochrome},
      {{"--colors=16"}, true, ColourDepth::kAnsi16},
      {{"--colors=256"}, true, ColourDepth::kXterm256},
      {{"--colors=24bit"}, true, ColourDepth::kTrueColour},
      {{"--colors", "256"}, true, ColourDepth::kXterm256},
      {{"--col=16", "--no"}, false, ColourDepth::kAnsi16},
      {{"--colors=16", "--colors=auto"}, true, std::nullopt},
      {{"--no-sound", "--"}, false, std::nullopt},
  };
  for (const RunCase& c : cases) {
    const CommandLine command = Parse(c.arguments);
    SCOPED_TRACE(Describe(c.arguments));
    EXPECT_EQ(command.action, CommandAction::kRun);
    EXPECT_EQ(command.options.sound, c.sound);
    EXPECT_EQ(command.options.colours, c.colours);
    EXPECT_EQ(command.message, "");
  }
}

struct ActionCase {
  std::initializer_list<const char*> arguments;
  CommandAction action;
};

TEST(CommandLine, HelpAndVersionWinOverWhatFollows) {
  // Parsing returns at the first help or version option, so in "-hx" the unknown x is never
  // reached.
  const ActionCase cases[] = {
      {{"-h"}, CommandAction::kHelp},
      {{"--help"}, CommandAction::kHelp},
      {{"-V"}, CommandAction::kVersion},
      {{"--version"}, CommandAction::kVersion},
      {{"-hV"}, CommandAction::kHelp},
      {{"-hx"}, CommandAction::kHelp},
      {{"--no-sound", "--version", "--help"}, CommandAction::kVersion},
      {{"--help", "--bogus", "extra"}, CommandAction::kHelp},
      {{"--colors=256", "-V"}, CommandAction::kVersion},
  };
  for (const auto& [arguments, action] : cases) {
    SCOPED_TRACE(Describe(arguments));
    EXPECT_EQ(Parse(arguments).action, action);
  }
}

struct ErrorCase {
  std::initializer_list<const char*> arguments;
  const char* fault;
};

TEST(CommandLine, UsageErrorsNameTheFaultOnOneLine) {
  // The first case cut has 10 columns for the user's words: 79 less 67 for the fixed text and 2
  // for the quotes, filled by "true...urs". The accented one is only 7 characters but 12 bytes,
  // and is cut because the width is counted in bytes.
  const ErrorCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-xh"}, "unknown option '-x'"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--colors"}, "'--colors' needs a value: auto, mono, 16, 256 or 24bit"},
      {{"--colors=8"}, "--colors is auto, mono, 16, 256 or 24bit, not '8'"},
      {{"--colors="}, "--colors is auto, mono, 16, 256 or 24bit, not ''"},
      {{"--colors", "--help"}, "--colors is auto, mono, 16, 256 or 24bit, not '--help'"},
      // The user's words are cut in the middle to keep the line within 79 columns, never
      // inside a character of UTF-8 (here two bytes each).
      {{"--colors=truecolours"}, "--colors is auto, mono, 16, 256 or 24bit, not 'true...urs'"},
      {{"--colors=aa\u00e9\u00e9\u00e9\u00e9\u00e9"},
       "--colors is auto, mono, 16, 256 or 24bit, not 'aa\u00e9...\u00e9'"},
      {{"--an-option-name-much-too-long-to-be-quoted-whole-in-a-line-of-79"},
       "unknown option '--an-option-name-mu...ole-in-a-line-of-79'"},
      {{"--no-sound=yes"}, "option '--no-sound' takes no value"},
      {{"--help=1"}, "option '--help' takes no value"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--no-sound", "extra"}, "unexpected argument 'extra'"},
      {{"extra", "--help"}, "unexpected argument 'extra'"},
      {{"--", "--help"}, "unexpected argument '--help'"},
      {{"-"}, "unexpected argument '-'"},
  };
  for (const auto& [arguments, fault] : cases) {
    // Set before parsing, so that a failed argv check inside the helper carries the label too.
    SCOPED_TRACE(Describe(arguments));
    const CommandLine command = Parse(arguments);
    EXPECT_EQ(command.action, CommandAction::kUsageError);
    EXPECT_EQ(command.message, std::string("percent: ") + fault + "; see --help\n");
  }
}

TEST(CommandLine, HelpShowsTheSynopsisAndEveryOption) {
  const std::string help(HelpText());
  EXPECT_TRUE(help.starts_with("Usage: percent [--no-sound] [--colors=auto|mono|16|256|24bit]\n"))
      << help;
  for (const char* option : {"--no-sound", "--colors=", "-h, --help", "-V, --version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.back(), '\n');
}

}  // namespace
