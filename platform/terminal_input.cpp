/*
 * Reads a line through /dev/tty, so redirected standard streams do not matter. The terminal's
 * settings are saved, echo is off during the reading, and the saved settings return before the
 * scoped descriptor closes.
 */
#include "platform/terminal_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace kelvane {

namespace {

class TerminalFile {
  public:
    TerminalFile() : m_Fd(open("/dev/tty", O_RDWR | O_CLOEXEC)) {}
    ~TerminalFile() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    TerminalFile(const TerminalFile&) = delete;
    TerminalFile& operator=(const TerminalFile&) = delete;
    int Get() const { return m_Fd; }

  private:
    int m_Fd;
};

}  // namespace

bool ReadSecretFromTerminal(const char* prompt, std::string& secret) {
    TerminalFile terminal;
    termios saved{};
    if (terminal.Get() < 0 || tcgetattr(terminal.Get(), &saved) != 0) {
        return false;
    }
    [[maybe_unused]] auto shown = write(terminal.Get(), prompt, std::strlen(prompt));
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before echo went off, so it cannot end up in the secret.
    if (tcsetattr(terminal.Get(), TCSAFLUSH, &silent) != 0) {
        return false;
    }
    secret.clear();
    bool complete = false;
    char c = 0;
    // End of input or a read error leaves `complete` false; characters read so far stay in
    // `secret`.
    while (read(terminal.Get(), &c, 1) == 1) {
        if (c == '\n') {
            complete = true;
            break;
        }
        secret += c;
    }
    tcsetattr(terminal.Get(), TCSAFLUSH, &saved);
    [[maybe_unused]] auto ended = write(terminal.Get(), "\n", 1);
    return complete;
}

}  // namespace kelvane
