/*
 * Turns hex text into a printed tree of decoded fields and an exit status, as a command-line
 * subcommand. Arguments are parsed and checked first, then one source (the arguments, a file or
 * standard input) is read whole into a text, which ParseHexText makes into bytes and DecodeBytes
 * into a tree. Results and help go to `out` and messages to `err`, so a failure before decoding
 * leaves `out` empty. The tree is printed before it is judged, so a partial decode still shows
 * what was read.
 */
#include "sim/decode_command.h"

#include <exception>
#include <iterator>
#include <optional>
#include <sstream>

#include <CLI/CLI.hpp>

#include "sim/hex_text.h"
#include "sim/packet_decoder.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"

namespace sim {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 4;

// Gives one indented line per decodable type, shared by the help and the --type error, so both
// follow DecodableTypes. The indent matches the description column of the option list in
// DecodeHelp.
std::string TypeList() {
  std::string out;
  for (const std::string& type : DecodableTypes()) out += "                         " + type + "\n";
  return out;
}

}  // namespace

std::string DecodeHelp() {
  return "Usage: replay-host decode [options] [HEX... | -]\n"
         "\n"
         "Shows bytes written as hex the way the plug-in reads them, with its own reader:\n"
         "a TUP packet's header, its attribute table and each attribute as the struct the\n"
         "catalogue names for the packet's servant and function; a barrage-soaring push\n"
         "(messages 15047, 15048) as its moments; anything else as raw fields. Fields a\n"
         "struct does not know are shown raw, by tag and kind; every line starts with the\n"
         "offset of its field in the bytes. The last line says whether the plug-in's own\n"
         "decode reads the bytes whole.\n"
         "\n"
         "The hex comes from the arguments, from --file, or from standard input (no\n"
         "argument, or \"-\"). Bytes may stand apart or together, with 0x or commas; on\n"
         "each line the bytes are what follows its last \": \", \"] \" or \"= \" (else the\n"
         "run of hex at its end), so a line copied from a log decodes as it is.\n"
         "\n"
         "Options:\n"
         "  HEX...                 the bytes (several arguments are read as one text)\n"
         "  --file FILE            read the hex from FILE (\"-\": standard input)\n"
         "  --type NAME            read the body (a packet's request or response, or the\n"
         "                         whole input when it is no packet) as this struct,\n"
         "                         named in full or by its last part (GetLivingInfoRsp):\n" +
         TypeList() +
         "  --output text|json     an indented tree (default) or the same tree as JSON\n"
         "  --help                 this text\n"
         "\n"
         "Exit status: 0 read whole, 2 usage error, 4 the hex cannot be read, or the bytes\n"
         "stop the reader or the plug-in's decode (what was read is shown, and the offset\n"
         "and reason where it stopped).\n";
}

int RunDecode(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  CLI::App app{"replay-host decode"};
  app.allow_windows_style_options(false);
  // Called without a name, this removes CLI11's built-in help flag. That flag reports itself by
  // throwing a ParseError, which the catch below would turn into a usage error instead of exit
  // status 0.
  app.set_help_flag();
  bool help = false;
  std::optional<std::string> file;
  std::string type;
  std::string output = "text";
  std::vector<std::string> hex;
  app.add_flag("-h,--help", help)->disable_flag_override();
  // Optional, so that a missing --file can be told from one given with an empty name.
  app.add_option("--file", file);
  app.add_option("--type", type);
  app.add_option("--output", output)->check(CLI::IsMember({"text", "json"}));
  app.add_option("HEX", hex);
  try {
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    err << "replay-host decode: " << e.what() << "\n(replay-host decode --help describes every option)\n";
    return kExitUsage;
  }
  if (help) {
    out << DecodeHelp();
    return kExitOk;
  }
  // Without --type the name is still empty and is checked here too, so IsDecodableType has to
  // accept an empty name for a plain decode to go on.
  if (!IsDecodableType(type)) {
    err << "replay-host decode: --type " << type << " names no struct; it takes one of:\n" << TypeList();
    return kExitUsage;
  }
  if (file && !hex.empty()) {
    err << "replay-host decode: the hex comes from --file or from the arguments, not both\n";
    return kExitUsage;
  }

  std::string text;
  std::string source = "the arguments";
  // A "-" means standard input only when it is the sole argument; next to others it stays part of
  // the hex text.
  const bool from_stdin = (file && *file == "-") || (!file && (hex.empty() || (hex.size() == 1 && hex[0] == "-")));
  if (from_stdin) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    source = "standard input";
  } else if (file) {
    try {
      text = ReadScenarioFile(*file);
    } catch (const ScenarioFileError& e) {
      err << "replay-host decode: " << *file << ": cannot read the file: " << e.what() << "\n";
      return kExitInput;
    }
    source = *file;
  } else {
    // The space keeps digits of neighbouring arguments apart: "8" and "01" become "8 01", not
    // "801".
    for (const std::string& part : hex) text += (text.empty() ? "" : " ") + part;
  }

  std::string error;
  const std::optional<std::vector<char>> bytes = ParseHexText(text, &error);
  if (!bytes) {
    err << "replay-host decode: " << source << ": " << error << "\n";
    return kExitInput;
  }
  // Text that parses but yields no bytes is an input error of its own, so DecodeBytes gets at
  // least one byte.
  if (bytes->empty()) {
    err << "replay-host decode: " << source << ": no bytes\n";
    return kExitInput;
  }
  const DecodeTree tree = DecodeBytes(bytes->data(), bytes->size(), type);
  if (output == "json") {
    // Strings in the tree may hold bytes that are not UTF-8; with the library's default handler
    // dump would throw on them, here they become U+FFFD.
    out << tree.dump(-1, ' ', false, DecodeTree::error_handler_t::replace) << "\n";
  } else {
    out << DecodeTreeText(tree);
  }
  return DecodedWhole(tree) ? kExitOk : kExitInput;
}

}  // namespace sim
