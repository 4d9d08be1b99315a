#pragma once

// A private X server (Xvfb) for window tests, and whether the programs they drive exist.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvu_ui::testing_support {

inline bool have_program(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A private X server for the test's lifetime, started with -displayfd so that no display
// number is guessed. `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
class Xvfb {
  public:
    explicit Xvfb(std::string screen = "800x600x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            // -noreset: a test that kills its only client and starts another must not meet
            // the server while it resets (the new client would find no display).
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number and a line break once it is ready; keep the
        // pipe open until the whole line is read, or the server stops.
        std::string number;
        char c = 0;
        while (number.size() < 8) {
            ssize_t got = read(fds[0], &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty() && c == '\n') m_display = ":" + number;
    }
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    [[nodiscard]] const std::string& display() const { return m_display; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Ends the server now (a display that goes away under a running window).
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace orvu_ui::testing_support
