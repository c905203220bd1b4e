// kelvane-remote: an administration client of the engine's remote control, for operators and tests.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/kvrcp_message.h"
#include "admin/rcp_frame_link.h"
#include "foundation/archive.h"
#include "foundation/x1_socket.h"
#include "foundation/x1_socket_exception.h"
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "platform/terminal_input.h"

namespace kelvane {
namespace {

// ParseOptions also adds this text to its error messages. The line formats described here are
// carried out by ParseRequest, Escaped and PrintFrame, and have to change together with them.
constexpr const char* kUsage =
    "Usage: kelvane-remote -u USER [-h HOST] [-p PORT] [--password-file FILE] [--listen SECONDS]\n"
    "\n"
    "Logs on to the Kelvane engine's remote control over the enciphered link as USER, then sends the\n"
    "requests read from standard input, one a line:\n"
    "  CODE<TAB>TEXT1<TAB>TEXT2<TAB>TEXT3[<TAB>OBJECT-FILE]\n"
    "Each request goes after the previous one's reply 2, 3 or 4; an OBJECT-FILE is sent as a frame of\n"
    "its own after the request's reply 1. Every frame received is printed as one line: a message as\n"
    "CODE<TAB>TEXT1<TAB>TEXT2<TAB>TEXT3 (backslash, tab, CR and LF escaped as \\\\ \\t \\r \\n), any other\n"
    "payload as object<TAB>LENGTH<TAB>HEX. \"closed\" is printed when the engine ends the connection.\n"
    "With --listen the client goes on printing what arrives for SECONDS after the last request.\n"
    "\n"
    "The password is read from FILE (its first line), else from $KELVANE_REMOTE_PASSWORD, else from the\n"
    "terminal; never from the command line. HOST defaults to 127.0.0.1, PORT to 808.\n"
    "A failed log-on prints the link's text to standard error with exit status 1.\n";

constexpr WORD kDefaultPort = 808;
constexpr BYTE kAdministrationClient = 2;
constexpr const char* kPasswordVariable = "KELVANE_REMOTE_PASSWORD";

// The defaults stand for options that are not given. An empty `user` is refused by ParseOptions,
// an empty `passwordFile` sends ReadPassword to its next source, and zero `listenSeconds` makes
// Run's listening loop end at once.
struct Options {
    std::string host = "127.0.0.1";
    WORD port = kDefaultPort;
    std::string user;
    std::string passwordFile;
    unsigned listenSeconds = 0;
};

// `objectFile` is empty when the request has no object. Otherwise the file is opened only when the
// engine accepts the request, not when the line is parsed.
struct Request {
    CKVRCPMessage message;
    std::string objectFile;
};

// std::exit does not unwind the stack, so local objects of the callers, such as the socket in Run,
// are not destroyed. Status 2 marks wrong options, 1 the other failures.
[[noreturn]] void Fail(const std::string& text, int status = 1) {
    std::cerr << "kelvane-remote: " << text << "\n";
    std::exit(status);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int at = 1; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--help") {
            std::cout << kUsage;
            std::exit(0);
        }
        // Apart from --help each option takes a value, so this test can come before the name is
        // looked at. An unknown option in last place is therefore reported as lacking its value.
        if (at + 1 >= argc) {
            Fail(std::string("missing value of ") + option + "\n" + kUsage, 2);
        }
        // The value is taken as it stands, even when it begins with a dash. If an option is
        // repeated, the last one counts.
        const std::string value = argv[++at];
        if (option == "-u") {
            options.user = value;
        } else if (option == "-h") {
            options.host = value;
        } else if (option == "-p") {
            options.port = static_cast<WORD>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--password-file") {
            options.passwordFile = value;
        } else if (option == "--listen") {
            options.listenSeconds = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            Fail("unknown option " + option + "\n" + kUsage, 2);
        }
    }
    if (options.user.empty()) {
        Fail(std::string("no user given\n") + kUsage, 2);
    }
    return options;
}

// The first source that is present decides. A named file that cannot be opened ends the program
// instead of falling back to the environment, and a variable that is set but empty is used without
// asking at the terminal.
std::string ReadPassword(const Options& options) {
    std::string password;
    if (!options.passwordFile.empty()) {
        std::ifstream file(options.passwordFile);
        if (!file) {
            Fail("cannot read " + options.passwordFile);
        }
        std::getline(file, password);
        return password;
    }
    if (const char* fromEnvironment = std::getenv(kPasswordVariable); fromEnvironment != nullptr) {
        return fromEnvironment;
    }
    if (!ReadSecretFromTerminal("Password: ", password)) {
        Fail("no password: give --password-file, set $KELVANE_REMOTE_PASSWORD or run at a terminal");
    }
    return password;
}

// Keeps a message on one line with its tabs as field separators. The backslash is escaped too, so
// that a real tab, printed as \t, differs from a backslash followed by t, printed as \\t.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A payload that is exactly a message's archive form, decoded; otherwise nothing.
std::optional<CKVRCPMessage> AsMessage(const std::vector<BYTE>& payload) {
    try {
        CArchive ar(payload);
        CKVRCPMessage message;
        message.Serialize(ar);
        // Bytes left over mean that the payload merely begins like a message, so it is treated as
        // an object. A read past the end counts the same way, whether it shows as a failed archive
        // or as an exception.
        if (!ar.HasFailed() && ar.BytesLeft() == 0) {
            return message;
        }
    } catch (const CArchiveException&) {
    }
    return std::nullopt;
}

void PrintFrame(const std::vector<BYTE>& payload, const std::optional<CKVRCPMessage>& message) {
    if (message) {
        std::printf("%u\t%s\t%s\t%s\n", message->m_Code, Escaped(message->m_String1).c_str(),
                    Escaped(message->m_String2).c_str(), Escaped(message->m_String3).c_str());
    } else {
        // The bytes 0a ff are printed as the word object, the length 2 and 0aff, with tabs between
        // them.
        std::printf("object\t%zu\t", payload.size());
        for (BYTE b : payload) {
            std::printf("%02x", b);
        }
        std::printf("\n");
    }
    // Output to a pipe is normally buffered in blocks; flushing lets a reading program see each
    // frame as it arrives.
    std::fflush(stdout);
}

// Sends requests and reads the frames that come back over a socket it does not own, which must
// outlive it. Frames have to be read through NextFrame, since it remembers from one call to the
// next whether an object is due.
class Client {
  public:
    explicit Client(X1Socket& socket) : m_Socket(socket) {}

    // What arrived within a wait.
    struct Arrival {
        // When both this and `ended` are false, the wait ran out.
        bool frame = false;
        bool ended = false;
        // Set when the frame is a message.
        std::optional<CKVRCPMessage> message;
    };

    // The next frame, printed; no frame when the engine closed the connection or `waitMs` passed.
    Arrival NextFrame(std::uint64_t waitMs) {
        Arrival arrival;
        // The deadline is fixed once, so waits that are repeated in the loop use up the remaining
        // time instead of starting afresh.
        const std::uint64_t deadline = CurrentClock().MonotonicMs() + waitMs;
        for (;;) {
            const std::uint64_t now = CurrentClock().MonotonicMs();
            if (now >= deadline) {
                return arrival;
            }
            const int ready = SocketWaitReadable(m_Socket.GetSocket(), static_cast<DWORD>(deadline - now));
            if (ready == 0) {
                continue;
            }
            // A socket that is readable but has no bytes waiting has been closed by the other
            // side. A failed wait is handled as the end of the connection too.
            if (ready < 0 || m_Socket.BytesAvailable() == 0) {
                return Ended(arrival);
            }
            std::vector<BYTE> payload;
            try {
                payload = ReceiveFrame(m_Socket);
            } catch (const X1SocketException&) {
                return Ended(arrival);
            }
            arrival.frame = true;
            // The frame after a machine's or a session's notification is always its object, whose
            // bytes may happen to read as a message as well.
            arrival.message = m_ObjectFollows ? std::nullopt : AsMessage(payload);
            // The flag was used just above for this frame and is now set for the next one. An
            // object frame has no message, so it clears the flag, and one notification covers
            // exactly one following frame.
            m_ObjectFollows = arrival.message && CarriesObject(arrival.message->m_Code);
            PrintFrame(payload, arrival.message);
            return arrival;
        }
    }

    // Sends the request and prints frames until its reply 2, 3 or 4; false once the connection ended.
    bool Exchange(const Request& request) {
        CArchive ar;
        // Serialize is not const because AsMessage uses the same method to fill a message; here it
        // writes the request into the archive.
        const_cast<CKVRCPMessage&>(request.message).Serialize(ar);
        SendFrame(m_Socket, ar.GetBuffer());
        for (;;) {
            // The limit applies to each frame, not to the whole exchange, so notifications that
            // arrive before the reply restart the wait.
            const Arrival arrival = NextFrame(kLengthWaitMs);
            if (arrival.ended) {
                return false;
            }
            if (!arrival.frame) {
                Fail("no reply to request " + std::to_string(request.message.m_Code));
            }
            if (!arrival.message) {
                continue;
            }
            const CKVRCPMessage& reply = *arrival.message;
            // Acceptance is not the final reply: after the object has been sent, the loop goes on
            // until the request is refused, done or failed.
            if (reply.m_Code == kReplyAccepted && !request.objectFile.empty()) {
                SendObjectFile(request.objectFile);
            }
            if (reply.m_Code == kReplyRefused || reply.m_Code == kReplyDone || reply.m_Code == kReplyFailed) {
                return true;
            }
        }
    }

  private:
    // Lists the notifications that are followed by an object frame. A code missing here would let
    // NextFrame try to decode its object as a message.
    static bool CarriesObject(WORD code) {
        return code == kNotifyMachineAdded || code == kNotifyMachineChanged || code == kNotifySessionAdded ||
               code == kNotifySessionChanged;
    }

    static Arrival Ended(Arrival& arrival) {
        std::printf("closed\n");
        std::fflush(stdout);
        arrival.ended = true;
        return arrival;
    }

    void SendObjectFile(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            Fail("cannot read " + path);
        }
        // The extra parentheses round the first argument keep this from being read as a function
        // declaration. The whole file is held in memory and goes out as a single frame.
        const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        SendFrame(m_Socket, bytes);
    }

    X1Socket& m_Socket;
    bool m_ObjectFollows = false;
};

// Returns nothing for an empty line or one that starts with a tab, and Run skips those. A code
// that is not a number, or does not fit 16 bits, ends the program.
std::optional<Request> ParseRequest(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    if (fields.empty() || fields[0].empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long code = std::strtoul(fields[0].c_str(), &end, 10);
    if (*end != '\0' || code > 0xFFFF) {
        Fail("not a request line: " + line);
    }
    // Absent fields become empty and those after the fifth are dropped, so the indexes below are
    // valid: "12", tab, "x" gives code 12, first text "x", two empty texts and no object file.
    fields.resize(5);
    return Request{CKVRCPMessage(static_cast<WORD>(code), fields[1], fields[2], fields[3]), fields[4]};
}

int Run(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const std::string password = ReadPassword(options);
    X1Socket socket;
    try {
        socket.Create();
        // The user and password are set before Connect, and an exception from any of these three
        // calls is reported as a failed log-on.
        socket.SetSecureChannel(kAdministrationClient, false, false, options.user, password);
        socket.Connect(options.host.c_str(), options.port);
    } catch (const X1SocketException& failure) {
        Fail("log-on failed: " + failure.GetText() + " (" + std::to_string(failure.GetCode()) + ")");
    }
    Client client(socket);
    std::string line;
    try {
        while (std::getline(std::cin, line)) {
            std::optional<Request> request = ParseRequest(line);
            // A connection ended by the engine is a normal finish with status 0, and the remaining
            // input lines are not read.
            if (request && !client.Exchange(*request)) {
                return 0;
            }
        }
        // The ULL makes the product 64 bits wide: 5,000,000 seconds are 5,000,000,000 ms, more
        // than 32 bits can hold.
        const std::uint64_t listenEnd = CurrentClock().MonotonicMs() + options.listenSeconds * 1000ULL;
        for (;;) {
            const std::uint64_t now = CurrentClock().MonotonicMs();
            if (now >= listenEnd) {
                break;
            }
            // NextFrame returns after one frame, so the time left is worked out again for each
            // call.
            if (client.NextFrame(listenEnd - now).ended) {
                return 0;
            }
        }
    } catch (const X1SocketException& failure) {
        Fail("connection failed: " + failure.GetText());
    }
    return 0;
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
    return kelvane::Run(argc, argv);
}
