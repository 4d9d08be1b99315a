#pragma once

// A crash loop over the workspace file: a writer process types into the composer's draft
// and sends messages through the application's action path (a "chat.action" encoded,
// decoded by the registry and applied), saving and reporting each sent message once its
// save returned; it is killed with SIGKILL at a random moment. The file must then load
// without a notice and hold every message ever reported. Used by the crash-loop test (a
// few dozen rounds) and by bench/app/crash_loop (a thousand).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <orvu_ui/action_host.hpp>
#include <orvu_ui/persist.hpp>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace chat::crash_loop {

namespace fs = std::filesystem;
namespace oc = orvu::chat;

inline const oc::Person writer_person{"u_writer", "Writer", "WR", 1, oc::PersonStatus::Online, false};

inline std::string message_id(int64_t n) {
    char id[40];
    std::snprintf(id, sizeof id, "m_%032" PRIx64, static_cast<uint64_t>(n));
    return id;
}

// The first text channel of the home workspace.
inline std::string home_text_channel(const automerge::Document& doc) {
    for (const auto& channel : oc::read_channels(doc))
        if (channel.workspace == oc::home_workspace_id && !channel.is_voice) return channel.id;
    return {};
}

// Runs until killed: each message is typed a character at a time into the draft, sent,
// saved, and its number written to `report_fd` once the save returned.
[[noreturn]] inline void run_writer(const fs::path& file, int report_fd, uint32_t seed) {
    auto store = orvu_ui::persist::open_migrating({"crash-loop", false}, file);
    if (store.notice()) _exit(10);
    if (!oc::is_seeded(store.document())) (void)oc::seed_home(store.document(), writer_person);
    orvu_actions::ActionRegistry registry;
    if (register_chat_actions(registry).is_error()) _exit(11);
    orvu_ui::ActionHost host(registry, store.document(), {"crash-loop", "Crash loop", "", "", ""});
    std::string channel = home_text_channel(store.document());
    if (channel.empty()) _exit(12);
    auto next = static_cast<int64_t>(oc::read_messages(store.document(), channel).size());
    std::mt19937 random(seed);
    for (;; ++next) {
        std::string text = "message " + std::to_string(next) + " é ✓";
        std::string typed;
        for (char c : text) {
            typed += c;
            (void)oc::set_draft(store.document(), channel, typed);
            if (random() % 8 == 0 && store.save().is_error()) _exit(13);
        }
        oc::ChatAction send{oc::ChatAction::SendMessage{channel,
                                                        message_id(next),
                                                        writer_person.id,
                                                        1782477600 + next,
                                                        text,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        {},
                                                        std::nullopt}};
        if (host.dispatch(oc::encode_chat_action(send)).is_error()) _exit(14);
        (void)oc::set_draft(store.document(), channel, "");
        if (store.save().is_error()) _exit(15);
        if (write(report_fd, &next, sizeof next) != sizeof next) _exit(16);
    }
}

struct RoundResult {
    std::string notice;  // what loading said (empty when it loaded cleanly)
    size_t missing = 0;  // reported messages the file does not hold
    int64_t last_reported = -1;
    bool writer_failed = false;  // the writer ended on its own (an error) instead of being killed
};

// One round: start a writer, kill it after up to `max_delay_us` (counted from its first
// report when `after_first_report`, so that a slow build still gets past loading), and check
// the file against every message reported so far (`reported` grows with this round's reports).
inline RoundResult run_round(const fs::path& file, std::mt19937& random, int max_delay_us,
                             std::set<int64_t>& reported, bool after_first_report = false) {
    RoundResult result;
    int fds[2];
    if (pipe(fds) != 0) return {"no pipe", 0, -1, true};
    uint32_t seed = static_cast<uint32_t>(random());
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        run_writer(file, fds[1], seed);
    }
    close(fds[1]);
    int64_t value = 0;
    if (after_first_report && read(fds[0], &value, sizeof value) == sizeof value) {
        reported.insert(value);
        result.last_reported = value;
    }
    usleep(std::uniform_int_distribution<int>(0, max_delay_us)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    result.writer_failed = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    while (read(fds[0], &value, sizeof value) == sizeof value) {
        reported.insert(value);
        result.last_reported = value;
    }
    close(fds[0]);

    auto store = orvu_ui::persist::open_migrating({"crash-loop", true}, file);
    if (store.notice()) {
        result.notice = *store.notice();
        return result;
    }
    std::set<std::string> present;
    std::string channel = home_text_channel(store.document());
    for (const auto& message : oc::read_messages(store.document(), channel)) present.insert(message.id);
    for (int64_t n : reported) result.missing += present.count(message_id(n)) == 0;
    return result;
}

}  // namespace chat::crash_loop
