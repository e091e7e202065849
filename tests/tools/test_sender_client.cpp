// The sender's connection against a scripted receiver on a loopback port:
// where it connects from, which upgrade replies it takes, how it waits for
// the paired reply, answers pings, writes to a receiver that stops reading,
// and closes. The script speaks through the receiver's own reply, frame
// writer and frame reader.
#include "sender_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "receiver/paired_reply.h"
#include "receiver/scan.h"
#include "receiver/upgrade.h"
#include "receiver/ws_frame.h"

namespace {

using namespace std::string_literals;

constexpr int kPeerWaitMs = 5000; // a script never waits longer for the client

// The receiver's end of one connection. Every read waits at most
// kPeerWaitMs, so a client that goes quiet fails the test instead of hanging it.
struct Peer {
    int fd = -1;
    std::string source;  // the client's address, as the receiver sees it
    std::string pending; // read and not yet used

    bool ReadMore()
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kPeerWaitMs) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    void Write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // The upgrade request up to its blank line; empty when none came.
    std::string ReadRequest()
    {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) {
                return {};
            }
        }
        std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        return request;
    }

    struct Frame {
        WsEvent ev; // NeedMore when the connection ended first
        bool masked = false;
    };

    Frame ReadFrame()
    {
        Frame f;
        WsReader reader;
        while (pending.size() < 2) {
            if (!ReadMore()) {
                return f;
            }
        }
        f.masked = (static_cast<unsigned char>(pending[1]) & 0x80) != 0;
        for (;;) {
            const size_t used =
                WsRead(reader, reinterpret_cast<const unsigned char*>(pending.data()), pending.size(), f.ev);
            pending.erase(0, used);
            if (f.ev.kind != WsEventKind::NeedMore || !ReadMore()) {
                return f;
            }
        }
    }

    // Whether the client ends the connection (rather than going quiet).
    bool Ends()
    {
        while (ReadMore()) {
        }
        char byte;
        return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

    // Waits for the client's close, answers it as the receiver does, and
    // waits for the client to end the connection.
    void AnswerGoodbye()
    {
        Frame f;
        while ((f = ReadFrame()).ev.kind != WsEventKind::Close && f.ev.kind != WsEventKind::NeedMore) {
        }
        if (f.ev.kind == WsEventKind::Close) {
            Write(WsCloseReply(f.ev.payload));
        }
        Ends();
    }

    // Upgrades with the receiver's reply and answers the pair request.
    bool UpgradeAndPair()
    {
        const std::string request = ReadRequest();
        Write(UpgradeReply(request));
        const Frame pair = ReadFrame();
        if (pair.ev.kind != WsEventKind::Message || ScanMessage(pair.ev.payload).kind != ScanKind::Pair) {
            return false;
        }
        Write(WsFrameBytes(kOpText, kPairedReplyText));
        return true;
    }
};

// A receiver on 127.0.0.1 at a free port that accepts one connection and
// runs `script` on it, on a thread of its own, while `client` runs here with
// options that reach it. Returns when both are done, so what the script saw
// can be checked after.
void Exchange(const std::function<void(Peer&)>& script, const std::function<void(const SenderOptions&)>& client,
              int receiveBuffer = 0)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        // Inherited by the accepted socket: a small window fills quickly.
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
        close(listener);
        return;
    }
    std::thread receiver([&] {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, kPeerWaitMs) <= 0) {
            return; // the client never connected: its own checks say why
        }
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        Peer peer;
        peer.fd = accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        peer.source = text;
        script(peer);
        close(peer.fd);
    });
    SenderOptions options;
    options.host = "127.0.0.1";
    options.port = ntohs(a.sin_port);
    options.timeout = 2;
    options.stallTimeout = 2;
    client(options);
    receiver.join();
    close(listener);
}

// Connects and upgrades; on failure the reason is in `error`.
bool Open(SenderLink& link, const SenderOptions& options, std::string& error)
{
    return ConnectLink(link, options, error) && Upgrade(link, error);
}

bool OpenAndPair(SenderLink& link, const SenderOptions& options, std::string& error)
{
    return Open(link, options, error) && Pair(link, "000000", error);
}

TEST(SenderClient, ConnectsFromTheSourceAddressItIsGiven)
{
    // 127.0.0.2 is how a sender on this machine looks like a Wi-Fi one.
    for (const std::string from : {"", "127.0.0.2"}) {
        const std::string expected = from.empty() ? "127.0.0.1" : from;
        std::string seen;
        Exchange(
            [&](Peer& p) {
                seen = p.source;
                p.Ends();
            },
            [&](SenderOptions options) {
                options.from = from;
                SenderLink link;
                std::string error;
                ASSERT_TRUE(ConnectLink(link, options, error)) << from << ": " << error;
                EXPECT_EQ(LocalAddress(link).rfind(expected + ":", 0), 0u) << LocalAddress(link);
                CloseLink(link);
                EXPECT_EQ(link.fd, -1);
            });
        EXPECT_EQ(seen, expected);
    }
}

TEST(SenderClient, ConnectFailuresSayWhy)
{
    // A port with nothing listening: bound, never listened on.
    const int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(idle, reinterpret_cast<sockaddr*>(&a), &length), 0);

    struct Case {
        const char* name;
        const char* from;
        const char* problem;
    };
    const Case cases[] = {
        {"nothing listens", "", "Connection refused (is the receiver running?)"},
        {"a source address not of this machine", "192.0.2.7", "cannot bind the source address 192.0.2.7"},
    };
    for (const Case& c : cases) {
        SenderOptions options;
        options.port = ntohs(a.sin_port);
        options.from = c.from;
        SenderLink link;
        std::string error;
        EXPECT_FALSE(ConnectLink(link, options, error)) << c.name;
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(link.fd, -1) << c.name;
    }
    close(idle);
}

TEST(SenderClient, UpgradeTakesOnlyAReplyForItsOwnKey)
{
    const std::string otherKeysReply =
        UpgradeReply("GET / HTTP/1.1\r\nSec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n");
    struct Case {
        const char* name;
        std::function<void(Peer&)> script;
        bool legacy;
        const char* problem; // a part of the error, or "" when the upgrade succeeds
    };
    const Case cases[] = {
        {"the receiver's reply", [](Peer& p) { p.Write(UpgradeReply(p.ReadRequest())); }, false, ""},
        {"the reply in pieces",
         [](Peer& p) {
             const std::string reply = UpgradeReply(p.ReadRequest());
             for (size_t at = 0; at < reply.size(); at += 50) {
                 p.Write(reply.substr(at, 50));
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
             }
         },
         false, ""},
        {"a reply for another key", [&](Peer& p) { p.ReadRequest(), p.Write(otherKeysReply); }, false,
         "Sec-WebSocket-Accept is"},
        {"a reply for another key, legacy", [&](Peer& p) { p.ReadRequest(), p.Write(otherKeysReply); }, true, ""},
        {"closed without a reply", [](Peer& p) { p.ReadRequest(); }, false,
         "the receiver closed the connection without a reply"},
        {"all but the blank line, then closed",
         [](Peer& p) {
             const std::string reply = UpgradeReply(p.ReadRequest());
             p.Write(reply.substr(0, reply.size() - 2));
         },
         false, "the reply ended before its header did"},
        {"half a reply, then closed", [](Peer& p) { p.Write(UpgradeReply(p.ReadRequest()).substr(0, 60)); }, false,
         "the reply has no \"Connection: Upgrade\" header"},
        {"no reply", [](Peer& p) { p.ReadRequest(), p.Ends(); }, false, "no reply to the upgrade request within 0.2 s"},
    };
    for (const Case& c : cases) {
        Exchange(c.script, [&](SenderOptions options) {
            options.legacy = c.legacy;
            options.timeout = 0.2;
            SenderLink link;
            std::string error;
            const bool upgraded = Open(link, options, error);
            if (*c.problem == '\0') {
                EXPECT_TRUE(upgraded) << c.name << ": " << error;
            } else {
                EXPECT_FALSE(upgraded) << c.name;
                EXPECT_NE(error.find(c.problem), std::string::npos) << c.name << ": " << error;
            }
            CloseLink(link);
        });
    }
}

TEST(SenderClient, PairWaitsForThePairedReplyAnsweringPings)
{
    for (const bool legacy : {false, true}) {
        Peer::Frame behind, pair, whileWaiting;
        Exchange(
            [&](Peer& p) {
                // A ping right behind the reply, in the same write, is read too.
                p.Write(UpgradeReply(p.ReadRequest()) + WsFrameBytes(kOpPing, "behind the reply"));
                behind = p.ReadFrame();
                pair = p.ReadFrame();
                // While it waits: another message, and a ping it must answer.
                p.Write(WsFrameBytes(kOpText, R"({"type":"status"})"));
                p.Write(WsFrameBytes(kOpPing, "while waiting"));
                whileWaiting = p.ReadFrame();
                p.Write(WsFrameBytes(kOpText, kPairedReplyText));
                p.AnswerGoodbye();
            },
            [&](SenderOptions options) {
                options.legacy = legacy;
                SenderLink link;
                std::string error;
                ASSERT_TRUE(Open(link, options, error)) << error;
                EXPECT_TRUE(Pair(link, "117265", error)) << error;
                EXPECT_EQ(link.pairedReply, kPairedReplyText);
                CloseLink(link);
            });
        const std::string what = legacy ? "legacy" : "standard";
        EXPECT_EQ(behind.ev.kind, WsEventKind::Pong) << what;
        EXPECT_EQ(behind.ev.payload, "behind the reply") << what;
        ASSERT_EQ(pair.ev.kind, WsEventKind::Message) << what;
        EXPECT_EQ(ScanMessage(pair.ev.payload).kind, ScanKind::Pair) << what;
        EXPECT_NE(pair.ev.payload.find("\"code\":\"117265\""), std::string::npos) << pair.ev.payload;
        EXPECT_EQ(whileWaiting.ev.kind, WsEventKind::Pong) << what;
        EXPECT_EQ(whileWaiting.ev.payload, "while waiting") << what;
        // RFC 6455 clients mask everything; legacy is the minimal sender that doesn't.
        for (const Peer::Frame* f : {&behind, &pair, &whileWaiting}) {
            EXPECT_EQ(f->masked, !legacy) << what;
        }
    }
}

TEST(SenderClient, PairFailuresSayWhy)
{
    struct Case {
        const char* name;
        std::string answer; // to the pair request
        bool hangUp;        // then close, rather than wait for the client to leave
        const char* error;
    };
    const Case cases[] = {
        {"a close", WsCloseFrame(1008), false,
         "pairing failed: the receiver sent a close frame (code 1008: policy violation)"},
        {"not a frame", "\xF1\x00"s, false,
         "pairing failed: the receiver sent bytes that are not a valid WebSocket frame"},
        {"hung up", "", true, "pairing failed: the receiver ended the connection"},
        {"silence", "", false, "pairing failed: no paired reply within 0.2 s"},
    };
    for (const Case& c : cases) {
        Exchange(
            [&](Peer& p) {
                p.Write(UpgradeReply(p.ReadRequest()));
                p.ReadFrame();
                p.Write(c.answer);
                if (!c.hangUp) {
                    p.AnswerGoodbye();
                }
            },
            [&](SenderOptions options) {
                options.timeout = 0.2;
                SenderLink link;
                std::string error;
                ASSERT_TRUE(Open(link, options, error)) << c.name << ": " << error;
                EXPECT_FALSE(Pair(link, "000000", error)) << c.name;
                EXPECT_EQ(error, c.error) << c.name;
                CloseLink(link);
            });
    }
}

TEST(SenderClient, ClosingEitherWay)
{
    // Ours: a masked close with 1000, and the receiver's answer is awaited:
    // answered late, the connection is still open when the answer goes out.
    Peer::Frame ours;
    bool openUntilAnswered = false;
    bool ended = false;
    Exchange(
        [&](Peer& p) {
            ASSERT_TRUE(p.UpgradeAndPair());
            ours = p.ReadFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            char byte;
            openUntilAnswered = recv(p.fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
            p.Write(WsCloseReply(ours.ev.payload));
            ended = p.Ends();
        },
        [&](const SenderOptions& options) {
            SenderLink link;
            std::string error;
            ASSERT_TRUE(OpenAndPair(link, options, error)) << error;
            CloseLink(link);
        });
    EXPECT_EQ(ours.ev.kind, WsEventKind::Close);
    EXPECT_EQ(ours.ev.payload, "\x03\xE8");
    EXPECT_TRUE(ours.masked);
    EXPECT_TRUE(openUntilAnswered) << "the client left without waiting for the answer to its close";
    EXPECT_TRUE(ended);

    // The receiver's: the link goes down saying why, and its status is echoed.
    Peer::Frame echo;
    Exchange(
        [&](Peer& p) {
            ASSERT_TRUE(p.UpgradeAndPair());
            p.Write(WsCloseFrame(1001));
            echo = p.ReadFrame();
        },
        [&](const SenderOptions& options) {
            SenderLink link;
            std::string error;
            ASSERT_TRUE(OpenAndPair(link, options, error)) << error;
            EXPECT_FALSE(Serve(link, SenderClock::now() + std::chrono::seconds(5)));
            EXPECT_FALSE(LinkUp(link));
            EXPECT_EQ(LinkProblem(link), "the receiver sent a close frame (code 1001: going away)");
            EXPECT_FALSE(WriteFrame(link, MakeFrame(link, kOpText, "{}")));
            CloseLink(link);
        });
    EXPECT_EQ(echo.ev.kind, WsEventKind::Close);
    EXPECT_EQ(echo.ev.payload, "\x03\xE9");
}

TEST(SenderClient, AFrameInPiecesArrivesWhole)
{
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    for (const unsigned pieces : {1u, 7u}) {
        std::string received;
        Exchange(
            [&](Peer& p) {
                ASSERT_TRUE(p.UpgradeAndPair());
                received = p.ReadFrame().ev.payload;
                p.ReadFrame(); // the close
            },
            [&](const SenderOptions& options) {
                SenderLink link;
                std::string error;
                ASSERT_TRUE(OpenAndPair(link, options, error)) << error;
                const uint64_t before = link.bytesSent;
                const std::string frame = MakeFrame(link, kOpText, payload);
                EXPECT_TRUE(WriteFrame(link, frame, pieces));
                EXPECT_EQ(link.bytesSent - before, frame.size());
                CloseLink(link);
            });
        EXPECT_TRUE(received == payload) << pieces << " pieces";
    }
}

TEST(SenderClient, AReceiverThatStopsReading)
{
    // More than the socket buffers of both ends can hold.
    const std::string payload(8u << 20, 'x');
    struct Case {
        const char* name;
        bool closes; // the receiver sends a close, rather than just going quiet
        const char* problem;
    };
    const Case cases[] = {
        {"goes quiet", false, "the receiver took no data for 0.3 s"},
        {"closes while we write", true, "the receiver sent a close frame (code 1009: message too big)"},
    };
    for (const Case& c : cases) {
        std::promise<uint64_t> failed; // how much of the frame went out before the write failed
        std::promise<void> drained;    // the receiver has read all of that
        uint64_t written = 0;
        size_t behind = 0;             // bytes the client sent after the cut frame
        Exchange(
            [&](Peer& p) {
                ASSERT_TRUE(p.UpgradeAndPair());
                if (c.closes) {
                    p.Write(WsCloseFrame(1009));
                }
                std::future<uint64_t> cut = failed.get_future();
                if (cut.wait_for(std::chrono::milliseconds(kPeerWaitMs)) != std::future_status::ready) {
                    return;
                }
                const uint64_t part = cut.get();
                while (p.pending.size() < part && p.ReadMore()) {
                }
                drained.set_value();
                // With room in the buffers again, anything sent now would
                // land inside the cut frame: a close there is garbage.
                while (p.ReadMore()) {
                }
                behind = p.pending.size() - part;
            },
            [&](SenderOptions options) {
                options.stallTimeout = 0.3;
                SenderLink link;
                std::string error;
                ASSERT_TRUE(OpenAndPair(link, options, error)) << c.name << ": " << error;
                const uint64_t before = link.bytesSent;
                EXPECT_FALSE(WriteFrame(link, MakeFrame(link, kOpText, payload))) << c.name;
                EXPECT_EQ(LinkProblem(link), c.problem) << c.name;
                written = link.bytesSent - before;
                failed.set_value(written);
                drained.get_future().wait_for(std::chrono::milliseconds(kPeerWaitMs));
                CloseLink(link);
            },
            16384);
        EXPECT_GT(written, 0u) << c.name;
        EXPECT_LT(written, payload.size()) << c.name;
        EXPECT_EQ(behind, 0u) << c.name;
    }
}

} // namespace
