// `replay-host decode`: bytes from a log, a recorded scenario or a dump, shown as the
// plug-in reads them (packet_decoder.h). See DecodeHelp.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

// The help text of the subcommand.
std::string DecodeHelp();

// Runs `replay-host decode` with the arguments after "decode". Exit status: 0 read whole,
// 2 usage, 4 the hex could not be read, or the bytes could not be read whole (the tree
// shows how far the reader got and why it stopped).
int RunDecode(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace sim
