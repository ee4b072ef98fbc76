// Network, protocol, position, switch and system command handlers on
// arbitrary parameter text: the first byte picks the command, the rest is
// what a user typed after it. Every line must end in a record or a refusal,
// and the log masking of the line and of its answer must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/device/PortCommandText.h"
#include "common/parser/CommandParser.h"

namespace {

const char* const kCommands[] = {
    "CONFIG NCOM1", "CONFIG NCOM20", "QXWZCONFIG", "CONFIG ETH1", "DATASERVERCONFIG", "PASSWD",
    "CCMSS", "CCSIR", "CCRMO", "CCPOO", "CCPRD", "CCBMI", "GJBPRD", "GJBRMO", "GJBCOM",
    "FIX", "CONFIG STANDALONE", "XYZPOSITION", "ANTENNADELTAHEN", "HEADINGOFFSET", "CONFIG POSAVE",
    "BASEANTENNAMODEL", "DGPSTXID", "SETROVERID", "CONFIG GLOPSRBIAS", "HEADINGMODE", "CONFIG TDIF",
    "CONFIG IONOTROP", "SETPVTCMD", "GPSTRACKING", "FRESET", "NMEATALKER", "RESET", "BBCMD",
    "VLSHELL", "SEND", "INNERCMD", "SETDEBUGLEVEL", "BBDEBUGCONFIG", "EVTSHOWSTACK", "EVTMEMORY",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nCommands = sizeof(kCommands) / sizeof(kCommands[0]);
    std::string line = kCommands[data[0] % nCommands];
    line += ' ';
    line.append(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.c_str();  // up to the first NUL, as a port hands it over

    static std::vector<char> response(CMD_RESPONSE_SIZE);
    static std::vector<char> out(CMD_OUTPUT_SIZE);
    int outLen = 0;
    CmdParsing(line.c_str(), response.data(), out.data(), &outLen, "COM1");

    std::vector<char> masked(line.size() + 16);
    MaskCommandSecrets(masked.data(), static_cast<int>(masked.size()), line.c_str(), line.size());
    MaskResponseSecrets(line.c_str(), line.size(), response.data(), response.size());
    return 0;
}
