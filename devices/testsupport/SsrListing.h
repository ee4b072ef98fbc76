// The text listing of a recorded SSR stream (inspectrtcm's output that comes
// with gpsd_rtcm3-1.log): one block per message in stream order.
#ifndef ZOL_RTCM_SSR_TESTS_SSRLISTING_H
#define ZOL_RTCM_SSR_TESTS_SSRLISTING_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace ssrtest {

// One satellite entry. Orbit, clock and bias lines fill different members, and those a message
// does not give stay zero or empty.
struct DcdSat {
    int sv = 0, iod = 0;
    double radial = 0, along = 0, cross = 0, c0 = 0;
    std::vector<std::pair<int, double>> biases;   // (type, bias m)
};
// sats is the number the listing states and sv holds the entries parsed; ReadDcd does not compare
// the two.
struct DcdMsg {
    int type = 0, tow = 0, sats = 0;
    std::vector<DcdSat> sv;
};

// The listing: one block per message, in stream order.
inline std::vector<DcdMsg> ReadDcd(const std::string& path)
{
    std::vector<DcdMsg> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        int type;
        // The starred conversion skips the text in parentheses without being counted, so 1 means
        // the type was read.
        if (std::sscanf(line.c_str(), "RTCM3 (%*[^)]) Type %d:", &type) == 1) {
            out.push_back(DcdMsg{});
            out.back().type = type;
            continue;
        }
        // Lines ahead of the first message header have no message to belong to.
        if (out.empty()) continue;
        DcdMsg& m = out.back();
        const char* p;
        if ((p = std::strstr(line.c_str(), "tow=")) != nullptr) {
            std::sscanf(p, "tow=%ds", &m.tow);
            if (const char* q = std::strstr(line.c_str(), "Satellites=")) std::sscanf(q, "Satellites=%d", &m.sats);
            continue;
        }
        DcdSat s;
        // A code bias header also starts with SV= but stops after one conversion, so it falls
        // through to its own test below.
        if (std::sscanf(line.c_str(), " SV=%d, IOD=%d, Radial=%lfm, Along-Track=%lfm, Cross-Track=%lfm", &s.sv, &s.iod,
                        &s.radial, &s.along, &s.cross) == 5) {
            m.sv.push_back(s);
            continue;
        }
        double c0;
        // A clock line carries no satellite number; it belongs to the satellite entry last added.
        if (std::sscanf(line.c_str(), " Delta Clock C0=%lfm", &c0) == 1 && !m.sv.empty()) {
            m.sv.back().c0 = c0;
            continue;
        }
        int n;
        if (std::sscanf(line.c_str(), " SV=%d, Code Biases=%d", &s.sv, &n) == 2) {
            m.sv.push_back(s);
            continue;
        }
        double bias;
        if ((p = std::strstr(line.c_str(), "bias=")) != nullptr && std::sscanf(p, "bias=%lfm", &bias) == 1 &&
            !m.sv.empty()) {
            // The signal type is taken from the last parenthesis on the line; -1 marks a bias
            // without a readable one.
            const char* t = std::strrchr(line.c_str(), '(');
            int sig = -1;
            if (t != nullptr) std::sscanf(t, "(%d)", &sig);
            m.sv.back().biases.push_back({sig, bias});
        }
    }
    return out;
}

}  // namespace ssrtest

#endif
