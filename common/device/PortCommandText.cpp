// Texts of a port device's command handling.
#include "common/device/PortCommandText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "osal/osal.h"

#include "common/cmd/cp_provision.h"
#include "common/parser/CommandParser.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

// Appends with snprintf semantics; keeps `used` at most size - 1.
void Append(char* out, int size, int* used, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

void Append(char* out, int size, int* used, const char* format, ...)
{
    if (*used >= size - 1) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out + *used, static_cast<size_t>(size - *used), format, ap);
    va_end(ap);
    if (n < 0) return;
    *used = (*used + n < size - 1) ? *used + n : size - 1;
}

bool IsSeparator(char c) { return c == ' ' || c == ','; }

bool IsLineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// One word of a command line: [begin, end) in the text.
struct Word {
    size_t begin;
    size_t end;
};

// Which words after the command name are secret: first (0-based after the
// name words) and last, -1 = to the end of the line.
struct SecretRule {
    const char* name1;
    const char* name2; // null for a one-word command
    int         first;
    int         last;
};

const SecretRule kSecretRules[] = {
    // CONFIG NCOMn host port mount-point password
    {"CONFIG", "NCOM1", 3, -1},
    {"CONFIG", "NCOM2", 3, -1},
    {"CONFIG", "NCOM3", 3, -1},
    // CONFIG NCOM20 host port mount-point user password
    {"CONFIG", "NCOM20", 3, -1},
    // QXWZCONFIG port key secret device-id device-type: all four are the
    // account's credentials
    {"QXWZCONFIG", nullptr, 1, -1},
    // DATASERVERCONFIG protocol address login password directory
    {"DATASERVERCONFIG", nullptr, 2, 3},
    // CONFIG FTP server user password split-time paths
    {"CONFIG", "FTP", 1, 2},
    // PASSWD user "old" "new" "new"
    {"PASSWD", nullptr, 1, -1},
    // #TEV action item value crc
    {"#TEV", nullptr, 2, -1},
};

bool WordIs(const std::string& text, const Word& w, const char* name)
{
    size_t n = strlen(name);
    if (w.end - w.begin != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(text[w.begin + i])) != name[i]) return false;
    return true;
}

// Number of decimals `seconds` needs to print exactly (at most 6).
int DecimalsNeeded(double seconds)
{
    for (int d = 0; d < 6; ++d) {
        double scale = std::pow(10.0, d);
        double scaled = seconds * scale;
        // Periods arrive as 32-bit floats: allow for their rounding.
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * scale) return d;
    }
    return 6;
}

} // namespace

int PortNmeaVPrintf(char* out, int size, const char* format, va_list ap)
{
    if (out == nullptr || format == nullptr || size < 7) {
        if (out != nullptr && size > 0) out[0] = '\0';
        return 0;
    }
    // Room for the text: everything but "*HH\r\n" and the NUL.
    const int room = size - 6;
    // On the stack: a port answers every line it reads, however many.
    char text[static_cast<size_t>(PORT_TRANSLATE_MAX) * 8];
    int n = vsnprintf(text, sizeof(text), format, ap);
    if (n < 0) n = 0;
    size_t len = strnlen(text, sizeof(text));
    int used = 0;
    for (size_t i = 0; i < len && used < room; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') continue;
        out[used++] = c;
    }
    const char* sum = out;
    int count = used;
    if (used > 0 && out[0] == '$') {
        ++sum;
        --count;
    }
    unsigned char cs = CalculateNMEACheckSum(count, sum);
    snprintf(out + used, static_cast<size_t>(size - used), "*%02X\r\n", cs);
    return used + 5;
}

int PortNmeaPrintf(char* out, int size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = PortNmeaVPrintf(out, size, format, ap);
    va_end(ap);
    return n;
}

int PortEchoText(char* out, int size, const char* text, size_t max)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (text == nullptr) return 0;
    char masked[1400];
    MaskCommandSecrets(masked, sizeof(masked), text, max);
    int used = 0;
    for (size_t i = 0; masked[i] != '\0' && used < PORT_ECHO_MAX && used < size - 1; ++i) {
        if (masked[i] == '\r' || masked[i] == '\n') continue;
        out[used++] = masked[i];
    }
    out[used] = '\0';
    return used;
}

int PortRespTooLong(char* out, int size) { return PortNmeaPrintf(out, size, "$command is to long!"); }

int PortRespHelp(char* out, int size, const char* help)
{
    return PortNmeaPrintf(out, size, "$command,help,response:%s", help != nullptr ? help : "");
}

int PortRespError(char* out, int size, const char* cmd, const char* detail)
{
    char echo[PORT_ECHO_MAX + 1];
    PortEchoText(echo, sizeof(echo), cmd, 1280);
    return PortNmeaPrintf(out, size, "$command,%s,response: %s", echo, detail != nullptr ? detail : "");
}

int PortRespNoDevice(char* out, int size, const char* cmd, const char* dev)
{
    char echo[PORT_ECHO_MAX + 1];
    PortEchoText(echo, sizeof(echo), cmd, 1280);
    return PortNmeaPrintf(out, size, "$command,%s,response can't found device %s", echo, dev != nullptr ? dev : "");
}

int PortRespOk(char* out, int size, const char* cmd)
{
    char echo[PORT_ECHO_MAX + 1];
    PortEchoText(echo, sizeof(echo), cmd, 1280);
    return PortNmeaPrintf(out, size, "$command,%s,response: OK", echo);
}

namespace {

// The words of a command line and the secret rule that applies to it.
struct SecretWords {
    std::string       text;     // the line up to `max` bytes
    Word              words[24];
    int               count = 0;
    size_t            end = 0;  // end of the line (before CR, LF or NUL)
    const SecretRule* rule = nullptr;
    int               first = 0;  // index of the first secret word
    int               last = -1;  // index of the last one (count - 1 for "to the end")
};

void FindSecretWords(const char* line, size_t max, SecretWords* sw)
{
    sw->text.assign(line, strnlen(line, max));
    const std::string& text = sw->text;
    // Words as the parser sees them: runs of characters between spaces and
    // commas, up to the line end; a double-quoted run stays one word.
    size_t i = 0;
    while (sw->end < text.size() && !IsLineEnd(text[sw->end])) ++sw->end;
    while (i < sw->end && sw->count < 24) {
        while (i < sw->end && IsSeparator(text[i])) ++i;
        if (i >= sw->end) break;
        size_t b = i;
        bool quoted = false;
        while (i < sw->end && (quoted || !IsSeparator(text[i]))) {
            if (text[i] == '"') quoted = !quoted;
            ++i;
        }
        sw->words[sw->count++] = {b, i};
    }
    for (const SecretRule& r : kSecretRules) {
        int n = r.name2 != nullptr ? 2 : 1;
        if (sw->count < n || !WordIs(text, sw->words[0], r.name1)) continue;
        if (r.name2 != nullptr && !WordIs(text, sw->words[1], r.name2)) continue;
        sw->rule = &r;
        sw->first = n + r.first;
        sw->last = r.last < 0 ? sw->count - 1 : n + r.last;
        if (sw->last > sw->count - 1) sw->last = sw->count - 1;
        break;
    }
}

std::string UpperCopy(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

int MaskCommandSecrets(char* out, int size, const char* line, size_t max)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (line == nullptr) return 0;
    SecretWords sw;
    FindSecretWords(line, max, &sw);
    const std::string& text = sw.text;
    const SecretRule* rule = sw.rule;
    if (rule != nullptr && rule->name2 == nullptr && strcmp(rule->name1, "#TEV") == 0) {
        // Provisioned values are starred character for character, as the
        // provisioning command itself logs them.
        TevMaskLine(text.c_str(), out, static_cast<size_t>(size));
        return text.compare(0, std::string::npos, out) != 0 ? 1 : 0;
    }
    std::string result;
    int masked = 0;
    if (rule == nullptr || sw.count <= sw.first) {
        result = text;
    } else if (rule->last < 0) {
        // Everything from the first secret word to the line end.
        result = text.substr(0, sw.words[sw.first].begin) + "****" + text.substr(sw.end);
        masked = 1;
    } else {
        size_t pos = 0;
        for (int w = sw.first; w <= sw.last; ++w) {
            result += text.substr(pos, sw.words[w].begin - pos);
            result += "****";
            pos = sw.words[w].end;
        }
        result += text.substr(pos);
        masked = 1;
    }
    snprintf(out, static_cast<size_t>(size), "%s", result.c_str());
    return masked;
}

std::string MaskResponseSecrets(const char* line, size_t lineMax, const char* text, size_t textMax)
{
    std::string strText = text != nullptr ? std::string(text, strnlen(text, textMax)) : std::string();
    if (line == nullptr) return strText;
    SecretWords sw;
    FindSecretWords(line, lineMax, &sw);
    if (sw.rule == nullptr || sw.count <= sw.first) return strText;

    // Each secret word as typed, upper-cased (handlers upper-case their
    // fields) and without its double quotes; the rest of the line too when
    // the secrets run to its end. Longest first, so that no part of a longer
    // secret is left behind.
    std::vector<std::string> secrets;
    auto add = [&secrets](std::string s) {
        if (!s.empty()) {
            secrets.push_back(UpperCopy(s));
            secrets.push_back(std::move(s));
        }
    };
    for (int w = sw.first; w <= sw.last; ++w) {
        std::string word = sw.text.substr(sw.words[w].begin, sw.words[w].end - sw.words[w].begin);
        std::string inner = word;
        inner.erase(std::remove(inner.begin(), inner.end(), '"'), inner.end());
        add(word);
        add(inner);
        // The parser cuts a quoted word at its commas.
        size_t b = 0;
        for (size_t c = inner.find(','); c != std::string::npos; b = c + 1, c = inner.find(',', b))
            add(inner.substr(b, c - b));
        if (b > 0) add(inner.substr(b));
    }
    if (sw.rule->last < 0)
        add(sw.text.substr(sw.words[sw.first].begin, sw.end - sw.words[sw.first].begin));
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // A refusal begins with the parser's own error text: only what follows
    // its comma can quote the line.
    size_t keep = 0;
    for (int i = 0; i < CMD_ERRSTRING_COUNT; ++i) {
        size_t n = strlen(g_errorstring[i]);
        if (n > keep && strText.size() > n && strText.compare(0, n, g_errorstring[i]) == 0 && strText[n] == ',')
            keep = n + 1;
    }
    // Places are marked on the original text and the masks written once at
    // the end, so that a mask is never found again as (part of) a secret.
    std::vector<char> covered(strText.size(), 0);
    std::vector<std::pair<size_t, size_t>> places;
    for (const std::string& s : secrets) {
        for (size_t p = strText.find(s, keep); p != std::string::npos; p = strText.find(s, p + 1)) {
            if (std::find(covered.begin() + static_cast<std::ptrdiff_t>(p),
                          covered.begin() + static_cast<std::ptrdiff_t>(p + s.size()), 1) !=
                covered.begin() + static_cast<std::ptrdiff_t>(p + s.size()))
                continue;
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(p),
                      covered.begin() + static_cast<std::ptrdiff_t>(p + s.size()), 1);
            places.emplace_back(p, s.size());
        }
    }
    if (places.empty()) return strText;
    std::sort(places.begin(), places.end());
    std::string strMasked;
    size_t from = 0;
    for (const auto& pl : places) {
        strMasked.append(strText, from, pl.first - from);
        strMasked += "****";
        from = pl.first + pl.second;
    }
    strMasked.append(strText, from, std::string::npos);
    return strMasked;
}

int PortFormatPeriod(char* out, int size, double seconds, int decimals)
{
    if (out == nullptr || size <= 0) return 0;
    int d = decimals;
    int needed = DecimalsNeeded(seconds);
    if (needed > d) d = needed;
    int n = snprintf(out, static_cast<size_t>(size), "%.*f", d, seconds);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

int TranslatetoZol20_CCRMO(void* record, char* out, int& length)
{
    if (record == nullptr || out == nullptr) return 2;
    StGjbRmoRecord_t rec;
    memcpy(&rec, record, sizeof(rec));
    char name[17];
    memcpy(name, rec.szMsgName, 16);
    name[16] = '\0';
    char p[32];
    PortFormatPeriod(p, sizeof(p), rec.fPeriod_s, 1);

    const int size = PORT_TRANSLATE_MAX;
    int used = 0;
    out[0] = '\0';
    const bool gga = strcmp(name, "GGA") == 0;
    const bool rmc = strcmp(name, "RMC") == 0;
    const bool gbs = strcmp(name, "GBS") == 0;
    const bool gfa = strcmp(name, "GFA") == 0;
    const bool grs = strcmp(name, "GRS") == 0;
    const bool obs = strcmp(name, "OBS") == 0;
    switch (rec.ucAction) {
    case 1:
        if (gga) Append(out, size, &used, "UNLOG GPGGA\r\n");
        if (rmc) Append(out, size, &used, "UNLOG GPRMC\r\n");
        if (gbs) Append(out, size, &used, "UNLOG GBS\r\n");
        if (gfa) Append(out, size, &used, "UNLOG GFA\r\n");
        if (grs) Append(out, size, &used, "UNLOG GRS\r\n");
        if (obs)
            Append(out, size, &used,
                   "unlog rangea\r\nunlog Gpsephema\r\nunlog Bd2ephema\r\nunlog Psrposa\r\nunlog ionutca\r\n"
                   "unlog bd2ionutca\r\nunlog gpgga\r\n");
        break;
    case 2:
        if (gga) Append(out, size, &used, "LOG GPGGA ontime %s\r\n", p);
        // Unlogging RMC stops GPRMC, so logging it starts GPRMC.
        if (rmc) Append(out, size, &used, "LOG GPRMC ontime %s\r\n", p);
        if (gbs) Append(out, size, &used, "LOG GBS ontime %s\r\n", p);
        if (grs) Append(out, size, &used, "LOG GRS ontime %s\r\n", p);
        if (gfa) Append(out, size, &used, "LOG GFA ontime %s\r\n", p);
        if (obs)
            Append(out, size, &used,
                   "log rangea ontime %s\r\nlog Gpsephema ontime 60\r\nlog Bd2ephema ontime 60\r\n"
                   "log Psrposa ontime %s\r\nlog ionutca onchanged\r\nlog bd2ionutca onchanged\r\n"
                   "log gpgga ontime %s\r\n",
                   p, p, p);
        break;
    case 3:
        Append(out, size, &used,
               "unlog rangea\r\nunlog Gpsephema\r\nunlog Bd2ephema\r\nunlog Psrposa\r\nunlog ionutca\r\n"
               "unlog bd2ionutca\r\nunlog gpgga\r\nunlog gprmc\r\nunlog gbs\r\nunlog gfa\r\nunlog grs\r\n");
        break;
    case 4:
        Append(out, size, &used,
               "log gpgga ontime %s\r\nlog gprmc ontime %s\r\nlog gbs ontime %s\r\nlog grs ontime %s\r\n"
               "log gfa ontime %s\r\n",
               p, p, p, p, p);
        break;
    default: break;
    }
    Append(out, size, &used, "saveconfig\r\n");
    length = used;
    return 0;
}

int PortCcRmoLines(char* out, int size, const uint8_t* record, size_t length)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (record == nullptr || length < 16) return 0;
    char name[9];
    memcpy(name, record, 8);
    name[8] = '\0';
    int action = LoadLe<int32_t>(record + 8);
    double interval = LoadLe<int32_t>(record + 12) / 1000.0;

    // The CC sentence names a message by its three letters; the full log
    // name is taken as well.
    static const struct {
        const char* shortName;
        const char* log;
    } kMessages[] = {{"GGA", "GNGGA"}, {"RMC", "GNRMC"}, {"GSV", "GPGSV"}, {"DHV", "GPDHV"}, {"PRO", "CCPRO"}};
    const char* log = nullptr;
    for (const auto& m : kMessages)
        if (strcmp(name, m.shortName) == 0 || strcmp(name, m.log) == 0) log = m.log;

    int used = 0;
    switch (action) {
    case 1:
        if (log != nullptr) Append(out, size, &used, "UNLOG %s\r\n", log);
        break;
    case 2:
        if (log != nullptr) Append(out, size, &used, "%s %f\r\n", log, interval);
        break;
    case 3: Append(out, size, &used, "unlogall\r\n"); break;
    case 4: Append(out, size, &used, "GNGGA %f\r\nGNRMC %f\r\nCCPRO %f\r\n", interval, interval, interval); break;
    default: break;
    }
    Append(out, size, &used, "saveconfig\r\n");
    return used;
}

int PortCcPrdLines(char* out, int size, const uint8_t* record, size_t length)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (record == nullptr || length < 58) return 0;
    uint16_t flag;
    memcpy(&flag, record + 6, sizeof(flag));
    int used = 0;
    if (flag != 0)
        Append(out, size, &used, "CCPRO %f\r\n", LoadLe<uint32_t>(record + 54) / 1000.0);
    else
        Append(out, size, &used, "UNLOG CCPRO\r\n");
    return used;
}

int PortGjbPrdLine(char* out, int size, const uint8_t* record, size_t length)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (record == nullptr || length < 57) return 0;
    char p[32];
    PortFormatPeriod(p, sizeof(p), LoadLe<uint32_t>(record + 53) / 1000.0, 2);
    int used = 0;
    // The GJB PRO output is this receiver's CCPRO log.
    Append(out, size, &used, "log ccpro ontime %s\r\n", p);
    return used;
}

int PortBbDebugLines(char* out, int size, int on)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    int used = 0;
    if (on != 0)
        // SEND wants its message in double quotes; the debug log is
        // BBDEBUGMSG.
        Append(out, size, &used,
               "send ZOLBBController \"$BBMSG2AP,1\"\r\nbbdebugconfig NAB 11 1\r\nlog bbdebugmsg onchanged\r\n");
    else
        Append(out, size, &used, "unlog bbdebugmsg \r\n");
    return used;
}

int PortNextLine(const char* text, int length)
{
    if (text == nullptr || length <= 0) return 0;
    for (int i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') return i + 2;
    return length;
}

int PortSendText(char* out, int size, char* port, const uint8_t* record, size_t length)
{
    if (out == nullptr || size <= 0) return 0;
    out[0] = '\0';
    if (port != nullptr) memset(port, 0, 32);
    if (record == nullptr || length < 160) return 0;
    if (port != nullptr) memcpy(port, record, 31);
    const char* msg = reinterpret_cast<const char*>(record + 32);
    size_t n = strnlen(msg, 128);
    if (n < 2 || msg[0] != '"' || msg[n - 1] != '"') return 0;
    int used = 0;
    Append(out, size, &used, "%.*s\r\n", static_cast<int>(n - 2), msg + 1);
    return used;
}

int PortSendHexBytes(uint8_t* out, int size, char* port, const uint8_t* record, size_t length)
{
    if (port != nullptr) memset(port, 0, 32);
    if (out == nullptr || record == nullptr || length < 1060) return -1;
    if (port != nullptr) memcpy(port, record, 31);
    uint32_t count = LoadLe<uint32_t>(record + 32);
    if (count > 500) return -1;
    const char* hex = reinterpret_cast<const char*>(record + 36);
    size_t digits = strnlen(hex, 1024);
    size_t n = digits / 2;
    if (n > count) n = count;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    for (size_t i = 0; i < n; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
        if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])))
            return -1;
        out[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    }
    return static_cast<int>(n);
}

int PortTmpFilePath(char* out, int size, const char* name)
{
    if (out == nullptr || size <= 0 || name == nullptr) return 0;
    return vl_GetBoardFilePath(out, size, "ZOL_TMP_DIR", "/tmp", name);
}
