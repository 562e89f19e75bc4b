# Turns a text file into a C++ source defining sim::DefaultScenarioText(), so the
# built-in scenario is the very file shipped beside the program.
# Usage: cmake -DINPUT=file.json -DOUTPUT=file.cpp -P embed_text.cmake
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file instead.
#include \"sim/scenario.h\"

namespace sim {

namespace {
const char kDefaultScenario[] = {
    ${bytes}'\\0'};
}  // namespace

const std::string& DefaultScenarioText() {
  static const std::string text(kDefaultScenario, sizeof kDefaultScenario - 1);
  return text;
}

}  // namespace sim
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
