// Datagram sockets bound to one network device: they hear the broadcasts that arrive on it and
// answer from its address, as a DHCP server must (see SocketBindToInterface).

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/socket_api.h"
#include "platform/socket_errors.h"
#include "platform/socket_table.h"

namespace kelvane {

namespace {

// Lets the unique_ptr free the address list on each way out of the search.
struct InterfaceAddressesDeleter {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// The name of the device that holds `address` (network order); empty when none does.
std::string DeviceOfAddress(DWORD address) {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return {};
    }
    const std::unique_ptr<ifaddrs, InterfaceAddressesDeleter> list(raw);
    for (const ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
        // An entry can come without an address, so the null test has to stand first.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address) {
            // Copied into the returned string before the list that owns the name is freed.
            return entry->ifa_name;
        }
    }
    return {};
}

int Fail(int winsockError) {
    WSASetLastError(winsockError);
    return SOCKET_ERROR;
}

bool SetSwitch(int fd, int option) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on)) == 0;
}

}  // namespace

// `address` (network order) only selects the device. The socket itself is bound to INADDR_ANY,
// because one bound to a unicast address would not receive broadcasts; SO_BINDTODEVICE keeps other
// devices' traffic out.
int SocketBindToInterface(SOCKET s, DWORD address, WORD port) {
    auto entry = SocketTable::Instance().Find(s);
    if (!entry) {
        return Fail(WSAENOTSOCK);
    }
    if (entry->type != SOCKET_DATAGRAM) {
        return Fail(WSAEINVAL);
    }
    const std::string device = DeviceOfAddress(address);
    // Index 0 is no device: either no device holds the address, or it vanished after the search.
    const unsigned index = device.empty() ? 0 : ::if_nametoindex(device.c_str());
    if (index == 0) {
        return Fail(WSAEADDRNOTAVAIL);
    }
    // Set before bind, where address reuse is checked: sockets for different devices can then
    // share one port.
    if (!SetSwitch(entry->fd, SO_REUSEADDR) ||
        ::setsockopt(entry->fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                     static_cast<socklen_t>(device.size() + 1)) != 0) {
        return Fail(WinsockErrorFromErrno(errno));
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = INADDR_ANY;
    any.sin_port = htons(port);
    if (::bind(entry->fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        return Fail(WinsockErrorFromErrno(errno));
    }
    // Reached only after a successful bind. Both values change under one lock, so a reader that
    // holds it sees a matching pair.
    std::lock_guard lock(entry->mutex);
    entry->interfaceIndex = static_cast<int>(index);
    entry->interfaceAddress = address;
    return 0;
}

// Attaches the device and the source address to this one datagram through IP_PKTINFO, since the
// socket's own address is INADDR_ANY. Addresses are in network order, the port in host order. The
// result is that of sendmsg, with errno left for the caller.
long SendFromInterface(const SocketEntry& entry, int interfaceIndex, DWORD interfaceAddress, const void* data,
                       int length, int linuxFlags, DWORD address, WORD port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    iovec piece{const_cast<void*>(data), static_cast<size_t>(length)};
    // Aligned because it is accessed as a cmsghdr. CMSG_SPACE includes the padding after the data,
    // while cmsg_len below leaves it out: 32 and 28 bytes on a 64-bit system.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = interfaceIndex;
    // When sending, this field sets the source address, despite its name.
    info.ipi_spec_dst.s_addr = interfaceAddress;
    std::memcpy(CMSG_DATA(header), &info, sizeof(info));
    return ::sendmsg(entry.fd, &message, linuxFlags);
}

}  // namespace kelvane
