// The receiver thread: the listener, the upgrade exchange, and the message
// loop of the one sender it serves at a time.
#include "receiver/receiver_thread.h"

#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/shared_state.h"
#include "receiver/accept_backoff.h"
#include "receiver/scan.h"
#include "receiver/upgrade.h"
#include "receiver/ws_frame.h"

HANDLE g_receiverThread = nullptr;

namespace {

// A connection that has not completed a passing request by then is let go,
// so an idle or stalled peer can't hold the receiver while a sender waits.
constexpr ULONGLONG kHandshakeDeadlineMs = 5000;
// A connection that has sent nothing at all is let go this soon when another
// one is already waiting: real senders write their request on connect, so a
// queue of port-scan leftovers can't hold a phone off for minutes.
constexpr ULONGLONG kSilentWhileOthersWaitMs = 500;
constexpr int kReceiveBufferBytes = 65536;
// Before decoding a frame, at most this much that has already arrived is taken
// in to look for a newer frame.
constexpr size_t kCatchUpBytes = 32u * 1024 * 1024;
// An upgraded sender that has sent nothing for this long gives way to a
// connection that is waiting (a phone put away, an app left open).
constexpr ULONGLONG kQuietSenderGivesWayMs = 10000;
constexpr DWORD kIdleCheckMs = 1000;
// A newcomer from the address of the sender being served is that phone back
// on a new connection (Wi-Fi dropped or roamed; the old one broke without a
// close): it takes over once the old one has been quiet this long. Under a
// second, so that even a phone back the instant it vanished is answered
// within a second of connecting; far above the gaps inside a stream.
constexpr ULONGLONG kSameAddressQuietMs = 750;
// Keep-alive probing: a sender that vanished without closing (Wi-Fi lost,
// cable pulled) is noticed after about 5 s idle plus ten 1 s probes.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 1000;

static_assert(kAcceptErrorInterrupted == WSAEINTR && kAcceptErrorNoFreeSockets == WSAEMFILE &&
              kAcceptErrorAborted == WSAECONNABORTED && kAcceptErrorReset == WSAECONNRESET &&
              kAcceptErrorNoBuffers == WSAENOBUFS);

constexpr char kPairedReply[] =
    "\x81\x33{\"type\":\"paired\",\"data\":{\"sessionId\":\"ov-win-100\"}}";
constexpr int kPairedReplyBytes = sizeof(kPairedReply) - 1;
static_assert(kPairedReplyBytes == 53);

// The sockets are closed by whichever thread takes them out of their slot
// first: the receiver when it is done with them, or the UI thread to stop it.
std::atomic<bool> g_stopRequested{false};
std::atomic<SOCKET> g_listenSocket{INVALID_SOCKET};
std::atomic<SOCKET> g_clientSocket{INVALID_SOCKET};
// At most one newcomer, taken from the backlog while a sender is served so
// that its address is known. Not read, and the status line not touched,
// until the served sender is done with; it is served next.
std::atomic<SOCKET> g_heldSocket{INVALID_SOCKET};

// Receiver thread only.
ULONG g_servedAddress = 0;  // IPv4 address of the connection being served
ULONG g_heldAddress = 0;
bool g_heldHasSpoken = false;  // it has sent something, so it is no longer watched for a close
unsigned g_acceptDelayMs = 0;  // the pause after the last failed accept
ULONGLONG g_acceptPausedUntil = 0;

void CloseSlot(std::atomic<SOCKET>& slot)
{
    const SOCKET s = slot.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
}

bool SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        const int sent = send(s, data, chunk, 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

timeval Timeout(DWORD ms)
{
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    return tv;
}

// Waits until the socket is readable. 1: readable (or closed by the peer),
// 0: the time ran out, -1: the socket failed or was closed under us.
int WaitReadable(SOCKET s, DWORD timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv = Timeout(timeoutMs);
    const int r = select(0, &readable, nullptr, nullptr, &tv);
    if (r < 0) {
        return -1;
    }
    return r > 0 ? 1 : 0;
}

// True when another connection waits: held, or still in the backlog.
bool ConnectionWaiting()
{
    if (g_heldSocket.load() != INVALID_SOCKET) {
        return true;
    }
    const SOCKET listener = g_listenSocket.load();
    return listener != INVALID_SOCKET && WaitReadable(listener, 0) == 1;
}

// True when the held newcomer comes from the address of the sender being served.
bool SameAddressHeld()
{
    return g_heldSocket.load() != INVALID_SOCKET && g_heldAddress == g_servedAddress;
}

// A send that makes no progress for this long fails: a sender that floods
// pings but never reads its pongs can't park the receiver in send().
constexpr DWORD kSendTimeoutMs = 5000;
// TCP_MAXRT (Windows 10 and later; not in every SDK's headers).
constexpr int kTcpMaxRetransmitOption = 5;
constexpr DWORD kMaxRetransmitSeconds = 10;

void ConfigureClientSocket(SOCKET s)
{
    const DWORD sendTimeout = kSendTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeout), sizeof(sendTimeout));
    // Keep-alive probes only go out while nothing we sent is unacknowledged;
    // a sender that vanished with a pong in flight is caught by this instead
    // of by minutes of retransmission. Older systems (and Wine) refuse it.
    const DWORD maxRetransmitSeconds = kMaxRetransmitSeconds;
    setsockopt(s, IPPROTO_TCP, kTcpMaxRetransmitOption, reinterpret_cast<const char*>(&maxRetransmitSeconds),
               sizeof(maxRetransmitSeconds));

    tcp_keepalive settings = {};
    settings.onoff = 1;
    settings.keepalivetime = kKeepAliveIdleMs;
    settings.keepaliveinterval = kKeepAliveIntervalMs;
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof(settings), nullptr, 0, &returned, nullptr, nullptr);
}

// Takes a newcomer that the listener reported out of the backlog into the
// held slot. The listener is non-blocking meanwhile: had the newcomer gone
// before we took it, a blocking accept would park the served sender until
// the next one connects.
void HoldNewcomer(SOCKET listener)
{
    u_long nonBlocking = 1;
    u_long blocking = 0;
    ioctlsocket(listener, FIONBIO, &nonBlocking);
    sockaddr_in peer = {};
    int peerLength = sizeof(peer);
    const SOCKET newcomer = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    const int error = newcomer == INVALID_SOCKET ? WSAGetLastError() : 0;
    ioctlsocket(listener, FIONBIO, &blocking);
    g_acceptDelayMs = AcceptRetryDelayMs(error, g_acceptDelayMs);
    if (newcomer == INVALID_SOCKET) {
        // Also when it would have blocked: should the listener keep saying
        // it is ready, the wait must not turn into a spin.
        g_acceptPausedUntil = GetTickCount64() + g_acceptDelayMs;
        return;
    }
    g_heldAddress = peer.sin_addr.s_addr;
    g_heldHasSpoken = false;
    g_heldSocket.store(newcomer);
    if (g_stopRequested.load()) {
        CloseSlot(g_heldSocket);
        return;
    }
    // Windows gives an accepted socket the listener's mode.
    ioctlsocket(newcomer, FIONBIO, &blocking);
    ConfigureClientSocket(newcomer);
}

// The held newcomer has become readable: it sent its request (it stays held,
// and is no longer watched), or it went away before its turn. Then it is let
// go unseen, so that it neither counts as waiting nor keeps the slot from a
// phone coming back.
void CheckHeld(SOCKET held)
{
    char first;
    if (recv(held, &first, 1, MSG_PEEK) > 0) {
        g_heldHasSpoken = true;
        return;
    }
    CloseSlot(g_heldSocket);
}

// Waits until the client socket is readable; meanwhile a newcomer is taken
// into the held slot when it is free, and a held one that closes is let go.
// 1: the client is readable (or closed by the peer), 0: the time ran out or a
// newcomer came or went (time to look at the rules again), -1: the client
// failed or was closed under us.
int WaitForClient(SOCKET client, DWORD timeoutMs)
{
    const ULONGLONG now = GetTickCount64();
    const SOCKET listener = g_listenSocket.load();
    const SOCKET held = g_heldSocket.load();
    bool watchListener = listener != INVALID_SOCKET && held == INVALID_SOCKET;
    if (watchListener && now < g_acceptPausedUntil) {
        // accept failed a moment ago: look again once the pause is over.
        watchListener = false;
        const ULONGLONG pause = g_acceptPausedUntil - now;
        timeoutMs = pause < timeoutMs ? static_cast<DWORD>(pause) : timeoutMs;
    }
    const bool watchHeld = held != INVALID_SOCKET && !g_heldHasSpoken;

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(client, &readable);
    if (watchListener) {
        FD_SET(listener, &readable);
    }
    if (watchHeld) {
        FD_SET(held, &readable);
    }
    timeval tv = Timeout(timeoutMs);
    if (select(0, &readable, nullptr, nullptr, &tv) < 0) {
        return -1;
    }
    if (watchHeld && FD_ISSET(held, &readable)) {
        CheckHeld(held);
    }
    if (watchListener && FD_ISSET(listener, &readable)) {
        HoldNewcomer(listener);
    }
    return FD_ISSET(client, &readable) ? 1 : 0;
}

// Every pair request pairs: nothing in it is checked against the code on screen.
void AnswerPairRequest(SOCKET client, bool wired)
{
    send(client, kPairedReply, kPairedReplyBytes, 0);
    ReplaceStatusText(wired ? kPairedWiredText : kPairedWifiText);
}

// What a connection's message loop reads: WebSocket frames, or, for senders
// that write their JSON straight onto the socket, raw text.
enum class StreamMode { Undecided, Framed, Raw };

struct Connection {
    SOCKET socket;
    bool wired;
    StreamMode mode;
    WsReader reader;
    RawScanner raw;
    std::vector<RawAction> rawActions;
    // The newest frame message not yet shown, and where its Base64 text is.
    bool hasPendingFrame;
    std::string pendingFrame;
    size_t pendingStart;
    size_t pendingLength;
};

void KeepNewestFrame(Connection& c, std::string&& message, size_t start, size_t length)
{
    c.pendingFrame = std::move(message);
    c.pendingStart = start;
    c.pendingLength = length;
    c.hasPendingFrame = true;
}

void PresentPendingFrame(Connection& c)
{
    if (!c.hasPendingFrame) {
        return;
    }
    c.hasPendingFrame = false;
    PresentFrame(std::string_view(c.pendingFrame).substr(c.pendingStart, c.pendingLength));
    c.pendingFrame.clear();
}

// One complete message: a pair request is answered at once, in order; a frame
// waits until what has already arrived is taken in, so only the newest of
// several queued frames is decoded.
void HandleChunk(Connection& c, std::string&& message)
{
    const ScanResult found = ScanMessage(message);
    if (found.kind == ScanKind::Pair) {
        AnswerPairRequest(c.socket, c.wired);
    } else if (found.kind == ScanKind::Image) {
        KeepNewestFrame(c, std::move(message), found.imageStart, found.imageLength);
    }
}

// Feeds received bytes to the connection's parser and acts on what it finds.
// False when the connection must end (a close, or a framing error).
bool Consume(Connection& c, const char* data, size_t size)
{
    if (size == 0) {
        return true;
    }
    if (c.mode == StreamMode::Undecided) {
        // A line ending left over from the request is no message.
        while (size > 0 && (data[0] == '\r' || data[0] == '\n')) {
            ++data;
            --size;
        }
        if (size == 0) {
            return true;
        }
        c.mode = CanStartWsFrame(static_cast<unsigned char>(data[0])) ? StreamMode::Framed : StreamMode::Raw;
    }

    if (c.mode == StreamMode::Raw) {
        c.rawActions.clear();
        RawScanFeed(c.raw, std::string_view(data, size), c.rawActions);
        for (RawAction& action : c.rawActions) {
            if (action.kind == RawActionKind::Pair) {
                AnswerPairRequest(c.socket, c.wired);
            } else {
                const size_t length = action.base64.size();
                KeepNewestFrame(c, std::move(action.base64), 0, length);
            }
        }
        return true;
    }

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t offset = 0;
    WsEvent ev;
    while (offset < size) {
        offset += WsRead(c.reader, bytes + offset, size - offset, ev);
        switch (ev.kind) {
        case WsEventKind::NeedMore:
        case WsEventKind::Pong:
            break;
        case WsEventKind::Message:
            HandleChunk(c, std::move(ev.payload));
            break;
        case WsEventKind::Ping: {
            const std::string pong = WsFrameBytes(0xA, ev.payload);
            if (!SendAll(c.socket, pong.data(), pong.size())) {
                return false;  // the sender stopped reading
            }
            break;
        }
        case WsEventKind::Close: {
            // Echo the sender's status code, as RFC 6455 asks, then end.
            const std::string reply = WsCloseReply(ev.payload);
            SendAll(c.socket, reply.data(), reply.size());
            return false;
        }
        case WsEventKind::Error: {
            const std::string reply = WsCloseFrame(ev.errorCode);
            SendAll(c.socket, reply.data(), reply.size());
            return false;
        }
        }
    }
    return true;
}

void RunMessageLoop(SOCKET client, bool wired, std::string_view firstBytes)
{
    Connection c{client, wired, StreamMode::Undecided, WsReader{}, RawScanner{}, {}, false, {}, 0, 0};
    std::vector<char> buffer(kReceiveBufferBytes);
    bool open = Consume(c, firstBytes.data(), firstBytes.size());
    ULONGLONG lastHeard = GetTickCount64();
    while (open && !g_stopRequested.load()) {
        if (c.hasPendingFrame) {
            // Take in what is already here without waiting: when the sender
            // is ahead of us, a newer frame may be waiting behind this one.
            size_t taken = 0;
            while (open && taken < kCatchUpBytes && WaitReadable(client, 0) == 1) {
                const int n = recv(client, buffer.data(), kReceiveBufferBytes, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                taken += static_cast<size_t>(n);
                lastHeard = GetTickCount64();
                open = Consume(c, buffer.data(), static_cast<size_t>(n));
            }
            if (!g_stopRequested.load()) {
                PresentPendingFrame(c);
            }
            continue;
        }
        // A sender that has gone quiet gives way: at once to its own phone
        // back on a new connection, after a long silence to any other that
        // waits. A sender that keeps sending is never cut off.
        const ULONGLONG quiet = GetTickCount64() - lastHeard;
        if (SameAddressHeld() && quiet >= kSameAddressQuietMs) {
            break;
        }
        if (quiet >= kQuietSenderGivesWayMs && ConnectionWaiting()) {
            break;
        }
        DWORD wait = kIdleCheckMs;
        if (SameAddressHeld()) {
            wait = static_cast<DWORD>(kSameAddressQuietMs - quiet);
        }
        const int ready = WaitForClient(client, wait);
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            continue;
        }
        const int n = recv(client, buffer.data(), kReceiveBufferBytes, 0);
        if (n <= 0) {
            break;
        }
        lastHeard = GetTickCount64();
        open = Consume(c, buffer.data(), static_cast<size_t>(n));
    }
    // A frame that arrived whole before the sender left is still shown.
    if (!g_stopRequested.load()) {
        PresentPendingFrame(c);
    }
}

// Reads the sender's upgrade request, which may come in pieces, answers it if
// it passes, and then serves the connection's messages.
void ServeConnection(SOCKET client, bool wired)
{
    const ULONGLONG accepted = GetTickCount64();
    const ULONGLONG deadline = accepted + kHandshakeDeadlineMs;
    std::string request;
    request.reserve(kMaxRequestBytes);
    char buffer[kMaxRequestBytes];
    bool peerClosed = false;
    ULONGLONG lastByte = accepted;

    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const UpgradeCheck check = CheckUpgradeRequest(request, peerClosed, static_cast<unsigned>(now - lastByte));
        if (check.verdict == UpgradeVerdict::Refuse) {
            return;
        }
        if (check.verdict == UpgradeVerdict::Answer) {
            const std::string_view head(request.data(), check.requestLength);
            const std::string reply = UpgradeReply(head);
            send(client, reply.data(), static_cast<int>(reply.size()), 0);
            // Anything after the header is the sender's first message, sent
            // without waiting for our reply.
            RunMessageLoop(client, wired, std::string_view(request).substr(check.requestLength));
            return;
        }
        if (peerClosed || g_stopRequested.load()) {
            return;
        }

        if (now >= deadline) {
            return;
        }
        const bool othersWait = ConnectionWaiting();
        if (request.empty() && now - accepted >= kSilentWhileOthersWaitMs && othersWait) {
            return;
        }
        if (SameAddressHeld() && now - lastByte >= kSameAddressQuietMs) {
            return;
        }
        ULONGLONG wakeAt = deadline;
        if (PassesUpgradeTest(request)) {
            // Not answered yet, so this pause has not ended.
            wakeAt = std::min(wakeAt, lastByte + QuietBeforeAnswerMs(request));
        }
        if (request.empty() && othersWait) {
            wakeAt = std::min(wakeAt, accepted + kSilentWhileOthersWaitMs);
        }
        if (SameAddressHeld()) {
            wakeAt = std::min(wakeAt, lastByte + kSameAddressQuietMs);
        }
        // A newcomer wakes this wait too, and the rules are looked at again.
        const int ready = WaitForClient(client, wakeAt > now ? static_cast<DWORD>(wakeAt - now) : 0);
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            continue;
        }
        const int n = recv(client, buffer, static_cast<int>(kMaxRequestBytes - request.size()), 0);
        if (n < 0) {
            return;
        }
        if (n == 0) {
            peerClosed = true;
            continue;
        }
        request.append(buffer, static_cast<size_t>(n));
        lastByte = GetTickCount64();
    }
}

SOCKET OpenListener()
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kReceiverPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    return listener;
}

// The next connection to serve: the held newcomer, which came first, or else
// the next from the backlog, waited for. INVALID_SOCKET when accept failed.
SOCKET NextConnection(SOCKET listener, in_addr& address)
{
    const SOCKET held = g_heldSocket.exchange(INVALID_SOCKET);
    if (held != INVALID_SOCKET) {
        address.s_addr = g_heldAddress;
        return held;
    }
    sockaddr_in peer = {};
    int peerLength = sizeof(peer);
    const SOCKET client = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    g_acceptDelayMs = AcceptRetryDelayMs(client == INVALID_SOCKET ? WSAGetLastError() : 0, g_acceptDelayMs);
    if (client == INVALID_SOCKET) {
        // A pause of at most kAcceptMaxDelayMs: a stop request is still seen
        // at once after it.
        if (g_acceptDelayMs > 0 && !g_stopRequested.load()) {
            Sleep(g_acceptDelayMs);
        }
        return INVALID_SOCKET;
    }
    ConfigureClientSocket(client);
    address = peer.sin_addr;
    return client;
}

}  // namespace

DWORD WINAPI ReceiverSocketThread(LPVOID /*parameter*/)
{
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
        return 0;
    }
    const SOCKET listener = OpenListener();
    if (listener == INVALID_SOCKET) {
        WSACleanup();
        return 0;
    }
    g_listenSocket.store(listener);
    if (g_stopRequested.load()) {
        CloseSlot(g_listenSocket);
        return 0;
    }

    while (!g_stopRequested.load()) {
        in_addr address = {};
        const SOCKET client = NextConnection(listener, address);
        if (client == INVALID_SOCKET) {
            continue;
        }
        g_clientSocket.store(client);
        if (g_stopRequested.load()) {
            break;
        }
        g_servedAddress = address.s_addr;

        char addressText[22] = {};
        inet_ntop(AF_INET, &address, addressText, sizeof(addressText));
        // Only the loopback address itself is the USB cable (adb reverse);
        // any other address, 127.0.0.2 included, came over the network.
        const bool wired = std::string_view(addressText) == "127.0.0.1";
        ReplaceStatusText(wired ? kConnectedWiredText : kConnectedWifiText);

        try {
            ServeConnection(client, wired);
        } catch (const std::bad_alloc&) {
            // Out of memory for this sender's data: let it go, keep serving.
        }
        CloseSlot(g_clientSocket);
    }
    CloseSlot(g_clientSocket);
    CloseSlot(g_heldSocket);
    CloseSlot(g_listenSocket);
    return 0;
}

bool StopReceiverThread(DWORD waitMs)
{
    if (g_receiverThread == nullptr) {
        return true;
    }
    g_stopRequested.store(true);
    // On Windows only closing a socket wakes a call blocked on it; shutdown() doesn't.
    CloseSlot(g_listenSocket);
    CloseSlot(g_clientSocket);
    CloseSlot(g_heldSocket);
    return WaitForSingleObject(g_receiverThread, waitMs) == WAIT_OBJECT_0;
}
