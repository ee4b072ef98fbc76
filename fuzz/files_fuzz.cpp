// Any content as the run-time root's logcount.conf, read when a LOG command
// is parsed; and the geoid grid file of any content, opened and read at the
// nodes the input names (first byte: which).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "osal/osal.h"
#include "osal/osal_lhgrd.h"
#include "common/parser/CommandParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string root = vl_GetProcPath();
    if (data[0] & 1) {
        const std::string path = root + "/logcount.conf";
        vl_SaveFile(path.c_str(), data + 1, static_cast<int>(size - 1));
        static std::vector<char> response(CMD_RESPONSE_SIZE);
        static std::vector<char> out(CMD_OUTPUT_SIZE);
        int outLen = 0;
        CmdParsing("LOG GPGGA ONTIME 1\r\n", response.data(), out.data(), &outLen, "COM1");
        return 0;
    }
    const std::string path = root + "/grid.grd";
    vl_SaveFile(path.c_str(), data + 1, static_cast<int>(size - 1));
    StLhGrid_t* grid = GetHandleOfLHGRD(path.c_str());
    if (grid == nullptr) return 0;
    for (size_t i = 1; i + 1 < size && i < 17; i += 2) GetDataFromLHGRD(grid, data[i] - 128, data[i + 1] - 128);
    GetDataFromLHGRD(grid, -1, -1);
    GetDataFromLHGRD(grid, 1 << 30, 1 << 30);
    CloseLHGRD(grid);
    return 0;
}
