/*
 * Starts programs with posix_spawnp, either waiting for the end under a time limit or leaving that
 * to a detached thread. Both ways turn the words into a null-terminated pointer array, reset the
 * signals and close descriptors from 3 up in the child. The waited-for child also gets its own
 * process group and an edited environment, and is polled until it ends, the deadline passes or the
 * caller cancels.
 */
#include "platform/child_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace kelvane {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The process's environment with `added` in place of variables of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : added) {
            // The "=" keeps a longer name from matching: an added PATH replaces "PATH=/bin" but
            // leaves "PATHEXT=x" alone.
            replaced = replaced || text.starts_with(name + "=");
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : added) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into the strings of `texts`, which must therefore outlive the spawn call and
// stay unchanged until then. The closing null marks the end of the array for argv and envp.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Standard input, output and error on /dev/null.
void AddNullStandardFiles(posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added, so descriptor 1 is already /dev/null when it
    // is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
}

// Every signal at its default and none blocked, whatever the engine's threads have set; `flags` adds
// the caller's own.
void SetCleanSignals(posix_spawnattr_t& attributes, short flags) {
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal sets above take effect only with their flags. This call replaces all flags at
    // once, which is why the caller's own come in through `flags`.
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | flags));
}

// Starts the child; 0 when it could not be started.
pid_t Spawn(std::vector<std::string> words, std::vector<std::string> environment) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    AddNullStandardFiles(actions);
    // Sockets and files of the engine that were opened without close-on-exec stay with the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Group 0 makes the child the leader of a new group numbered like its pid, which lets
    // RunChildCommand kill the whole group through -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    SetCleanSignals(attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv = PointersTo(words);
    std::vector<char*> envp = PointersTo(environment);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : 0;
}

void Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int StartDetachedCommand(const std::vector<std::string>& words, bool hidden, const std::string& folder) {
    if (words.empty()) {
        return ENOENT;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (hidden) {
        AddNullStandardFiles(actions);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    SetCleanSignals(attributes, 0);
    std::vector<std::string> copy = words;
    std::vector<char*> argv = PointersTo(copy);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        return failed;
    }
    // The wait blocks until the child ends, however long that takes, so it gets a thread of its
    // own and the caller returns at once.
    std::thread(Reap, pid).detach();
    return 0;
}

// Runs of blanks yield no empty words, and quotes are ordinary characters: `dial "my isp"` becomes
// three words, `dial`, `"my` and `isp"`.
std::vector<std::string> SplitCommandWords(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : commandLine) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

ChildCommandResult RunChildCommand(const std::string& commandLine,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   DWORD timeoutMs, const std::function<bool()>& cancelled) {
    ChildCommandResult result;
    std::vector<std::string> words = SplitCommandWords(commandLine);
    if (words.empty()) {
        return result;
    }
    const pid_t pid = Spawn(std::move(words), ChildEnvironment(environment));
    if (pid == 0) {
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has already ended counts as ended
        // even when the time is up. With WNOHANG the answer is 0 while it still runs.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            break;
        }
        if (ended < 0) {
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline || (cancelled && cancelled())) {
            // The child has not been reaped yet, so its pid cannot have passed to another process.
            // The wait below then collects it. A cancelled command also reports timedOut, so the
            // result does not tell the two apart.
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // A child ended by a signal has no exit status and leaves exitCode at -1.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace kelvane
