// Setting-command handlers on arbitrary parameter text: the first byte picks
// the command, the rest is what a user typed after it. Every line must end in
// a record or a refusal, never in a read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/parser/CommandParser.h"

namespace {

const char* const kCommands[] = {
    "MASK", "UNMASK", "LOCKOUT", "UNLOCKOUT", "UNLOCKOUTALL", "LOCKOUTSYSTEM", "UNLOCKOUTSYSTEM",
    "ASSIGN", "ASSIGNALL", "RTKELEVMASK", "CONFIG PPS", "CONFIG PPS1", "CONFIG PPSDYNAMIC",
    "CONFIG EVENT", "CONFIG CVTS", "CONFIG SBAS", "CONFIG SBAS TIMEOUT", "RTKTIMEOUT",
    "DGPSTIMEOUT", "CONFIG RTK RELIABILITY", "RTKNETWORK", "ADRMSADJUST", "DIFFSATCONTROL",
    "PSRDIFFSOURCE", "CONFIG MSM", "SETL2PL2CBIAS", "UNDULATION", "CONFIG SIMUMODE",
    "CONFIG L1MASTER", "CONFIG BD3", "CONFIG NMEATYPE", "ODOCOMMAND", "CONFIG ICOM1",
    "BROADCASTIPCONF", "NETUPLOAD", "CONFIG FTP",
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
    return 0;
}
