// A real terminal for end-to-end tests: a program run in a detached tmux
// session of its own (a private tmux server), read with capture-pane and
// driven with send-keys.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace bookwatch::testing {

struct TmuxOptions {
    int width = 120;
    int height = 40;
    std::map<std::string, std::string> env;  // set for the program
};

class TmuxSession {
public:
    // Starts `command` (run by /bin/sh -c) in a new session. The pane stays
    // after the command ends, so its exit status and last screen can be read.
    TmuxSession(const std::string& command, const TmuxOptions& options = {});
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;
    // Ends the server and removes its socket.
    ~TmuxSession();

    // The visible screen, one line per row; with colours as escape sequences.
    std::string screen() const;
    std::string screen_with_colours() const;

    // Key names as tmux knows them ("Enter", "Escape", "BTab", "C-c", "q").
    void send_keys(const std::vector<std::string>& keys) const;
    // Text typed as it is.
    void type(const std::string& text) const;
    // Gives the terminal a new size, as a user resizing the window does.
    void resize(int width, int height) const;

    // Polls the screen until `done` holds; false after `timeout`.
    bool wait_for(const std::function<bool(const std::string& screen)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_text(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The command's exit status once it has ended (-1: ended by a signal).
    std::optional<int> exit_status() const;
    bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Whether the pane shows the alternate screen.
    bool alternate_screen() const;
    // Whether the pane shows its cursor.
    bool cursor_visible() const;
    // The process id of the pane's command.
    int pane_pid() const;

private:
    std::string tmux(const std::vector<std::string>& args) const;
    std::string format(const std::string& what) const;

    // The server's socket lives in a folder of the session's own, so nothing
    // is left in tmux's shared socket folder when the session ends.
    TempDir socket_dir_;
    std::filesystem::path socket_;
};

}  // namespace bookwatch::testing
