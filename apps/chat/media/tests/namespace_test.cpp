// Two participants in separate network namespaces joined by a veth pair, as two machines on
// one network: each reaches the other only through the addresses its ticket lists.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Appends a redirect so the command's output stays out of the test log; std::system returns zero
// only when the shell exited with status zero, so any failure, a missing ip binary included, reads
// as false.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process in a namespace, with pipes to its standard input and output.
struct Peer {
    pid_t pid = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;

    // Both pipes are close-on-exec, so the peer inherits none of the spare ends; dup2 leaves the
    // copies on descriptors 0 and 1 without that flag, so only those survive the exec. If a pipe
    // cannot be made, pid stays -1 and both streams stay null.
    Peer(const std::string& ns, const char* user) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            // The peer runs inside the named namespace with the user id and 2000; exit status 127
            // marks an exec that failed.
            execlp("ip", "ip", "netns", "exec", ns.c_str(), MEDIA_PEER_PATH, user, "2000", nullptr);
            _exit(127);
        }
        // The parent drops the child's ends, so reading out sees end of file once the peer exits.
        close(to_child[0]);
        close(from_child[1]);
        in = fdopen(to_child[1], "w");
        out = fdopen(from_child[0], "r");
    }
    // Closing in first gives the peer end of file on its input; a peer already reaped by wait_exit
    // has pid -1 and is not signalled.
    ~Peer() {
        if (in) fclose(in);
        if (out) fclose(out);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Returns empty at end of file or on a read error; a line over 8191 bytes would come back in
    // pieces.
    std::string line() {
        char buf[8192];
        if (!out || !fgets(buf, sizeof buf, out)) return {};
        std::string text(buf);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void say(const std::string& text) {
        std::fprintf(in, "%s\n", text.c_str());
        std::fflush(in);
    }
    // Blocks until the peer exits and returns its exit status, or -1 if a signal ended it.
    int wait_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

struct Namespaces {
    std::string a, b;
    bool ready = false;

    // Names carry the test's pid so parallel runs do not collide; the chain stops at the first
    // failed step and leaves ready false, and the destructor still tries to delete both
    // namespaces.
    Namespaces() {
        std::string id = std::to_string(getpid());
        a = "orvu_a" + id;
        b = "orvu_b" + id;
        std::string va = "ova" + id, vb = "ovb" + id;
        ready = geteuid() == 0 && run("ip netns add " + a) && run("ip netns add " + b) &&
                run("ip link add " + va + " type veth peer name " + vb) &&
                run("ip link set " + va + " netns " + a) && run("ip link set " + vb + " netns " + b) &&
                run("ip -n " + a + " addr add 10.201.0.1/24 dev " + va) &&
                run("ip -n " + b + " addr add 10.201.0.2/24 dev " + vb) &&
                run("ip -n " + a + " link set " + va + " up") &&
                run("ip -n " + b + " link set " + vb + " up") && run("ip -n " + a + " link set lo up") &&
                run("ip -n " + b + " link set lo up");
    }
    ~Namespaces() {
        run("ip netns del " + a);
        run("ip netns del " + b);
    }
};

// Each peer first prints its ticket, which must list its own veth address; after the tickets are
// swapped, each must report all 2000 packets in order and exit with status 0 when told to exit.
TEST(MediaNamespaces, TwoParticipantsInSeparateNamespacesExchangePackets) {
    Namespaces ns;
    if (!ns.ready)
        GTEST_SKIP() << "network namespaces are unavailable here (they need root and iproute2's ip netns)";
    Peer alice(ns.a, "u_alice"), bob(ns.b, "u_bob");
    std::string alice_ticket = alice.line(), bob_ticket = bob.line();
    ASSERT_NE(alice_ticket.find("10.201.0.1:"), std::string::npos) << alice_ticket;
    ASSERT_NE(bob_ticket.find("10.201.0.2:"), std::string::npos) << bob_ticket;
    alice.say(bob_ticket);
    bob.say(alice_ticket);
    EXPECT_EQ(alice.line(), "received 2000 in order");
    EXPECT_EQ(bob.line(), "received 2000 in order");
    alice.say("exit");
    bob.say("exit");
    EXPECT_EQ(alice.wait_exit(), 0);
    EXPECT_EQ(bob.wait_exit(), 0);
}

}  // namespace
