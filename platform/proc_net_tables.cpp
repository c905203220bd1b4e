/*
 * Turns whole texts of the kernel's network tables into rows. Each reader cuts its text into lines
 * and these into views of their fields, then converts the fields by position; a line with a
 * missing or malformed field adds nothing, which also disposes of the headings. The views point
 * into the caller's text, so only copied strings and numbers go into the results. Addresses and
 * ports come out in host byte order.
 */
#include "platform/proc_net_tables.h"

#include <arpa/inet.h>

#include <charconv>

namespace kelvane {

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a newline `end` is npos and the rest of the text is the line; a newline at the
        // very end adds no empty line after it.
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Runs of blanks count as one separator and blanks at either end add no field, so the kernel's
// column padding does not shift the positions.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (true) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) {
            return fields;
        }
        const auto end = line.find_first_of(" \t", pos);
        fields.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) {
            return fields;
        }
        pos = end;
    }
}

// True only when the number takes up the whole text and fits `Number`: "1F" in base 16 gives 31,
// while "1Fx" fails.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base) {
    if (text.empty()) {
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The kernel prints an address word as the hexadecimal of its in-memory (network order) value.
bool ParseAddressWord(std::string_view hex, DWORD& hostOrder) {
    DWORD word = 0;
    if (hex.size() != 8 || !ParseNumber(hex, word, 16)) {
        return false;
    }
    hostOrder = ntohl(word);
    return true;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6, IPv4-mapped only).
bool ParseEndpoint(std::string_view text, bool ipv6, DWORD& address, DWORD& port) {
    const auto colon = text.find(':');
    // The port is printed in host order already, so it is not swapped: "1F90" is 8080.
    if (colon == std::string_view::npos || !ParseNumber(text.substr(colon + 1), port, 16) || port > 0xFFFF) {
        return false;
    }
    const std::string_view hex = text.substr(0, colon);
    if (!ipv6) {
        return ParseAddressWord(hex, address);
    }
    if (hex.size() != 32) {
        return false;
    }
    DWORD words[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseAddressWord(hex.substr(i * 8, 8), words[i])) {
            return false;
        }
    }
    // A mapped address is 80 zero bits, 16 one bits and the IPv4 address. On a little-endian
    // machine "0000000000000000FFFF00000100007F" gives the words 0, 0, 0x0000FFFF and 0x7F000001,
    // and the last is the result.
    if (words[0] != 0 || words[1] != 0 || words[2] != 0x0000FFFF) {
        return false;
    }
    address = words[3];
    return true;
}

}  // namespace

// The kernel and the MIB number the TCP states differently, so each is mapped by hand and the
// number must not be passed through.
DWORD MibTcpStateFromKernel(unsigned kernelState) {
    switch (kernelState) {
        case 1:
            return MIB_TCP_STATE_ESTAB;
        case 2:
            return MIB_TCP_STATE_SYN_SENT;
        case 3:
            return MIB_TCP_STATE_SYN_RCVD;
        case 4:
            return MIB_TCP_STATE_FIN_WAIT1;
        case 5:
            return MIB_TCP_STATE_FIN_WAIT2;
        case 6:
            return MIB_TCP_STATE_TIME_WAIT;
        case 7:
            return MIB_TCP_STATE_CLOSED;
        case 8:
            return MIB_TCP_STATE_CLOSE_WAIT;
        case 9:
            return MIB_TCP_STATE_LAST_ACK;
        case 10:
            return MIB_TCP_STATE_LISTEN;
        case 11:
            return MIB_TCP_STATE_CLOSING;
        case 12:
            return MIB_TCP_STATE_SYN_RCVD;  // a request socket awaiting the handshake's last ACK
        default:
            return MIB_TCP_STATE_CLOSED;
    }
}

std::map<std::string, ProcNetDevCounters> ParseProcNetDev(std::string_view text) {
    std::map<std::string, ProcNetDevCounters> counters;
    for (std::string_view line : Lines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;  // the two heading lines
        }
        // Cutting at the colon before splitting into fields also reads a line whose first counter
        // follows the colon without a blank, as in "eth0:1234".
        const auto name = Fields(line.substr(0, colon));
        const auto values = Fields(line.substr(colon + 1));
        unsigned long long v[16];
        // The eight receive counters come first and the eight transmit counters after them, so
        // index 8 starts the transmit side.
        bool ok = name.size() == 1 && values.size() >= 16;
        for (int i = 0; ok && i < 16; ++i) {
            ok = ParseNumber(values[i], v[i], 10);
        }
        if (!ok) {
            continue;
        }
        // Should a name occur twice, its later line wins.
        counters[std::string(name[0])] = ProcNetDevCounters{.rxBytes = v[0],
                                                            .rxPackets = v[1],
                                                            .rxErrors = v[2],
                                                            .rxDrops = v[3],
                                                            .rxMulticast = v[7],
                                                            .txBytes = v[8],
                                                            .txPackets = v[9],
                                                            .txErrors = v[10],
                                                            .txDrops = v[11]};
    }
    return counters;
}

std::vector<ProcNetRoute> ParseProcNetRoute(std::string_view text) {
    std::vector<ProcNetRoute> routes;
    for (std::string_view line : Lines(text)) {
        const auto f = Fields(line);
        ProcNetRoute route;
        // Flags are hexadecimal but the metric is decimal. Fields 4 and 5 are not used, yet they
        // count towards the positions.
        if (f.size() < 8 || !ParseAddressWord(f[1], route.destination) ||
            !ParseAddressWord(f[2], route.gateway) || !ParseNumber(f[3], route.flags, 16) ||
            !ParseNumber(f[6], route.metric, 10) || !ParseAddressWord(f[7], route.mask)) {
            continue;  // the heading line
        }
        route.interfaceName = std::string(f[0]);
        routes.push_back(std::move(route));
    }
    return routes;
}

std::vector<MibTcpConnectionRow> ParseProcNetTcp(std::string_view text, bool ipv6) {
    std::vector<MibTcpConnectionRow> rows;
    for (std::string_view line : Lines(text)) {
        const auto f = Fields(line);
        MibTcpConnectionRow row;
        unsigned state = 0;
        // The state is hexadecimal: "0A" is 10, a listening socket. Both endpoints must parse, so
        // a tcp6 row with an all-zero address, such as a listener on every address, is skipped.
        if (f.size() < 4 || !ParseEndpoint(f[1], ipv6, row.localAddress, row.localPort) ||
            !ParseEndpoint(f[2], ipv6, row.remoteAddress, row.remotePort) || !ParseNumber(f[3], state, 16)) {
            continue;
        }
        row.state = MibTcpStateFromKernel(state);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace kelvane
