// The receiver thread: the listener, the newcomers read side by side, the
// upgrade exchange, and the message loop of the one sender it serves at a
// time. It owns every socket it uses: one wait covers them all and the stop
// signal, and only this thread ever closes them.
#include "receiver/receiver_thread.h"

#include <mstcpip.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/shared_state.h"
#include "receiver/accept_backoff.h"
#include "receiver/paired_reply.h"
#include "receiver/present_frame.h"
#include "receiver/scan.h"
#include "receiver/serving_rules.h"
#include "receiver/upgrade.h"
#include "receiver/ws_frame.h"

HANDLE g_receiverThread = nullptr;

namespace {

constexpr int kReceiveBufferBytes = 65536;
// Before decoding a frame, at most this much that has already arrived is taken
// in to look for a newer frame.
constexpr size_t kCatchUpBytes = 32u * 1024 * 1024;
// A listener that could not be set up is tried again this often.
constexpr DWORD kListenRetryMs = 2000;
// Keep-alive probing: a sender that vanished without closing (Wi-Fi lost,
// cable pulled) is noticed after about 5 s idle plus ten 1 s probes.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 1000;
// A send that makes no progress for this long fails: a sender that floods
// pings but never reads its pongs can't park the receiver in a send.
constexpr ULONGLONG kSendTimeoutMs = 5000;
// TCP_MAXRT (Windows 10 and later; not in every SDK's headers).
constexpr int kTcpMaxRetransmitOption = 5;
constexpr DWORD kMaxRetransmitSeconds = 10;

static_assert(kAcceptErrorInterrupted == WSAEINTR && kAcceptErrorNoFreeSockets == WSAEMFILE &&
              kAcceptErrorAborted == WSAECONNABORTED && kAcceptErrorReset == WSAECONNRESET &&
              kAcceptErrorNoBuffers == WSAENOBUFS);
// The stop signal, the listener and the served sender take three handles.
static_assert(kMaxNewcomers + 3 <= WSA_MAXIMUM_WAIT_EVENTS);

// Set by the UI thread to end the receiver thread. Manual reset: once set,
// every wait sees it.
HANDLE g_stopEvent = nullptr;

// One accepted connection: a newcomer until it is answered, then the sender
// being served.
struct Peer {
    SOCKET socket;
    WSAEVENT event;      // its network events; owned with the socket
    ULONG address;       // IPv4, network order
    bool wired;
    ULONGLONG acceptedAt;
    ULONGLONG lastByteAt;  // acceptedAt until it sends something
    bool anyByte;
    bool peerClosed;     // it closed, or a receive failed
    std::string request; // what has arrived of its upgrade request
    bool ready;          // its request passes and is complete: it waits for its turn
    size_t requestLength;
    bool gone;           // ready, then closed with nothing sent after its request
};

// What a served sender's messages are: WebSocket frames, or, for senders
// that write their JSON straight onto the socket, raw text.
enum class StreamMode { Undecided, Framed, Raw };

struct Served {
    Peer peer;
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

// Everything the thread serves with, owned by it alone.
struct ServingState {
    SOCKET listener;
    WSAEVENT listenerEvent;
    unsigned acceptDelayMs;        // the pause after the last failed accept
    ULONGLONG acceptPausedUntil;
    // A connection had to be let go to make room for another: every place was
    // taken while more waited in the backlog.
    bool crowded;
    bool serving;
    Served served;
    std::vector<Peer> newcomers;   // in the order they were accepted
    std::vector<char> buffer;
};

bool StopRequested()
{
    return WaitForSingleObject(g_stopEvent, 0) == WAIT_OBJECT_0;
}

void ClosePeer(Peer& p)
{
    closesocket(p.socket);
    WSACloseEvent(p.event);
    p.socket = INVALID_SOCKET;
    p.event = WSA_INVALID_EVENT;
}

// Waits until the socket can take more bytes, or the time runs out.
bool WaitWritable(SOCKET s, ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
        return false;
    }
    const ULONGLONG left = deadline - now;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = static_cast<long>(left / 1000);
    tv.tv_usec = static_cast<long>((left % 1000) * 1000);
    return select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable);
}

// Sends every byte, or fails: the socket broke, or took nothing for
// kSendTimeoutMs. Either way the connection must end.
bool SendAll(SOCKET s, const char* data, size_t size)
{
    ULONGLONG deadline = GetTickCount64() + kSendTimeoutMs;
    while (size > 0) {
        const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        const int sent = send(s, data, chunk, 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            deadline = GetTickCount64() + kSendTimeoutMs;
            continue;
        }
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && WaitWritable(s, deadline)) {
            continue;
        }
        return false;
    }
    return true;
}

void ConfigureClientSocket(SOCKET s)
{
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

void ShowConnected(const Peer& p)
{
    ReplaceStatusText(p.wired ? kConnectedWiredText : kConnectedWifiText);
}

// --- The served sender's messages -------------------------------------------

// Every pair request pairs: nothing in it is checked against the code on
// screen. The status line says "paired" only once the reply has gone out.
bool AnswerPairRequest(Served& s)
{
    if (!SendAll(s.peer.socket, kPairedReply, kPairedReplyBytes)) {
        return false;
    }
    ReplaceStatusText(s.peer.wired ? kPairedWiredText : kPairedWifiText);
    return true;
}

void KeepNewestFrame(Served& s, std::string&& message, size_t start, size_t length)
{
    s.pendingFrame = std::move(message);
    s.pendingStart = start;
    s.pendingLength = length;
    s.hasPendingFrame = true;
}

void PresentPendingFrame(Served& s)
{
    if (!s.hasPendingFrame) {
        return;
    }
    s.hasPendingFrame = false;
    if (!StopRequested()) {
        PresentFrame(std::string_view(s.pendingFrame).substr(s.pendingStart, s.pendingLength));
    }
    s.pendingFrame.clear();
}

// One complete message: a pair request is answered at once, in order; a frame
// waits until what has already arrived is taken in, so only the newest of
// several queued frames is decoded.
bool HandleMessage(Served& s, std::string&& message)
{
    const ScanResult found = ScanMessage(message);
    if (found.kind == ScanKind::Pair) {
        return AnswerPairRequest(s);
    }
    if (found.kind == ScanKind::Image) {
        KeepNewestFrame(s, std::move(message), found.imageStart, found.imageLength);
    }
    return true;
}

// Feeds received bytes to the sender's parser and acts on what it finds.
// False when the connection must end (a close, a framing error, a reply
// that could not be sent).
bool Consume(Served& s, const char* data, size_t size)
{
    if (size == 0) {
        return true;
    }
    if (s.mode == StreamMode::Undecided) {
        // A line ending left over from the request is no message.
        while (size > 0 && (data[0] == '\r' || data[0] == '\n')) {
            ++data;
            --size;
        }
        if (size == 0) {
            return true;
        }
        s.mode = CanStartWsFrame(static_cast<unsigned char>(data[0])) ? StreamMode::Framed : StreamMode::Raw;
    }

    if (s.mode == StreamMode::Raw) {
        s.rawActions.clear();
        RawScanFeed(s.raw, std::string_view(data, size), s.rawActions);
        for (RawAction& action : s.rawActions) {
            if (action.kind == RawActionKind::Pair) {
                if (!AnswerPairRequest(s)) {
                    return false;
                }
            } else {
                const size_t length = action.base64.size();
                KeepNewestFrame(s, std::move(action.base64), 0, length);
            }
        }
        return true;
    }

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t offset = 0;
    WsEvent ev;
    while (offset < size) {
        offset += WsRead(s.reader, bytes + offset, size - offset, ev);
        switch (ev.kind) {
        case WsEventKind::NeedMore:
        case WsEventKind::Pong:
            break;
        case WsEventKind::Message:
            if (!HandleMessage(s, std::move(ev.payload))) {
                return false;
            }
            break;
        case WsEventKind::Ping: {
            const std::string pong = WsFrameBytes(0xA, ev.payload);
            if (!SendAll(s.peer.socket, pong.data(), pong.size())) {
                return false;  // the sender stopped reading
            }
            break;
        }
        case WsEventKind::Close: {
            // Echo the sender's status code, as RFC 6455 asks, then end.
            const std::string reply = WsCloseReply(ev.payload);
            SendAll(s.peer.socket, reply.data(), reply.size());
            return false;
        }
        case WsEventKind::Error: {
            const std::string reply = WsCloseFrame(ev.errorCode);
            SendAll(s.peer.socket, reply.data(), reply.size());
            return false;
        }
        }
    }
    return true;
}

void EndServed(ServingState& st)
{
    ClosePeer(st.served.peer);
    st.served = Served{};
    st.serving = false;
}

// Takes in what has arrived (at most kCatchUpBytes at a time), then shows
// the newest whole frame among it. Ends the connection when the sender
// closed, broke or sent something that ends it.
void ReceiveServed(ServingState& st)
{
    Served& s = st.served;
    size_t taken = 0;
    bool open = true;
    while (open && taken < kCatchUpBytes) {
        const int n = recv(s.peer.socket, st.buffer.data(), kReceiveBufferBytes, 0);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            s.peer.lastByteAt = GetTickCount64();
            open = Consume(s, st.buffer.data(), static_cast<size_t>(n));
        } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            break;
        } else {
            open = false;
        }
    }
    // A frame that arrived whole before the sender left is still shown.
    PresentPendingFrame(s);
    if (!open) {
        EndServed(st);
    }
}

// --- Newcomers ----------------------------------------------------------------

void LetGo(ServingState& st, size_t index)
{
    ClosePeer(st.newcomers[index]);
    st.newcomers.erase(st.newcomers.begin() + static_cast<std::ptrdiff_t>(index));
}

ConnectionFacts NewcomerFacts(const Peer& p, ULONGLONG now, bool crowded)
{
    return {false, now - p.acceptedAt, now - p.lastByteAt, p.anyByte, p.ready, crowded, false};
}

// Reads what a newcomer has sent of its request, up to the request's cap.
// Once its request is complete, further bytes are its first messages: they
// stay in the socket until its turn.
void ReadNewcomer(Peer& p)
{
    char buffer[kMaxRequestBytes];
    while (!p.peerClosed && p.request.size() < kMaxRequestBytes) {
        const int n = recv(p.socket, buffer, static_cast<int>(kMaxRequestBytes - p.request.size()), 0);
        if (n > 0) {
            p.request.append(buffer, static_cast<size_t>(n));
            p.lastByteAt = GetTickCount64();
            p.anyByte = true;
            const UpgradeCheck check = CheckUpgradeRequest(p.request, false, 0);
            if (check.verdict == UpgradeVerdict::Answer) {
                p.ready = true;
                p.requestLength = check.requestLength;
                return;
            }
        } else if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            return;
        } else {
            p.peerClosed = true;
        }
    }
}

// A ready newcomer reported something while it waits its turn: its next
// messages (left where they are), or its close. One that left before its
// turn, with nothing waiting behind it, is let go unseen.
bool ReadyNewcomerLeft(const Peer& p)
{
    char first;
    return recv(p.socket, &first, 1, MSG_PEEK) == 0;
}

// Accepts what the backlog holds, a bounded number at a time: a flood of
// connections must not keep the served sender waiting. When every place is
// taken, the newcomer with the weakest claim (the new one included) makes
// room.
void TakeNewcomers(ServingState& st)
{
    for (size_t taken = 0; taken < kMaxNewcomers; ++taken) {
        sockaddr_in peer = {};
        int peerLength = sizeof(peer);
        const SOCKET s = accept(st.listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        const int error = s == INVALID_SOCKET ? WSAGetLastError() : 0;
        if (error == WSAEWOULDBLOCK) {
            st.acceptDelayMs = 0;
            return;
        }
        st.acceptDelayMs = AcceptRetryDelayMs(error, st.acceptDelayMs);
        if (s == INVALID_SOCKET) {
            st.acceptPausedUntil = GetTickCount64() + st.acceptDelayMs;
            return;
        }
        // An accepted socket takes the listener's event: give it its own.
        WSAEVENT event = WSACreateEvent();
        if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) {
            if (event != WSA_INVALID_EVENT) {
                WSACloseEvent(event);
            }
            closesocket(s);
            continue;
        }
        ConfigureClientSocket(s);
        const ULONGLONG now = GetTickCount64();
        char addressText[22] = {};
        inet_ntop(AF_INET, &peer.sin_addr, addressText, sizeof(addressText));
        Peer p{};
        p.socket = s;
        p.event = event;
        p.address = peer.sin_addr.s_addr;
        // Only the loopback address itself is the USB cable (adb reverse);
        // any other address, 127.0.0.2 included, came over the network.
        p.wired = std::string_view(addressText) == "127.0.0.1";
        p.acceptedAt = now;
        p.lastByteAt = now;

        // What it sent, or its close, before it had an event of its own is
        // not reported again: read it now, also to judge its claim.
        ReadNewcomer(p);

        if (st.newcomers.size() >= kMaxNewcomers) {
            st.crowded = true;
            std::vector<ConnectionFacts> facts;
            facts.reserve(st.newcomers.size() + 1);
            for (const Peer& n : st.newcomers) {
                facts.push_back(NewcomerFacts(n, now, true));
            }
            facts.push_back(NewcomerFacts(p, now, true));
            const size_t weakest = WeakestNewcomer(facts.data(), facts.size());
            if (weakest == st.newcomers.size()) {
                ClosePeer(p);
                continue;
            }
            LetGo(st, weakest);
        }
        if (!st.serving) {
            // Taken up while nobody is served: the user sees someone came,
            // also if it then leaves without a word.
            ShowConnected(p);
        }
        st.newcomers.push_back(std::move(p));
    }
}

// --- The rules ------------------------------------------------------------------

uint64_t Earlier(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

// Answers a ready newcomer and serves it. One whose reply can't be sent is
// let go.
void Promote(ServingState& st, size_t index)
{
    Peer p = std::move(st.newcomers[index]);
    st.newcomers.erase(st.newcomers.begin() + static_cast<std::ptrdiff_t>(index));
    const std::string_view head(p.request.data(), p.requestLength);
    const std::string reply = UpgradeReply(head);
    if (!SendAll(p.socket, reply.data(), reply.size())) {
        ClosePeer(p);
        return;
    }
    ShowConnected(p);
    st.serving = true;
    st.served = Served{};
    st.served.peer = std::move(p);
    Served& s = st.served;
    s.peer.lastByteAt = GetTickCount64();
    // Anything after the header is the sender's first message, sent without
    // waiting for our reply.
    const std::string first = s.peer.request.substr(s.peer.requestLength);
    s.peer.request = std::string();
    if (!Consume(s, first.data(), first.size())) {
        PresentPendingFrame(s);
        EndServed(st);
        return;
    }
    // What waited in the socket meanwhile; this also asks for the next
    // read event, which went unheeded while it waited its turn.
    ReceiveServed(st);
}

// Judges every connection by the rules and acts on the verdicts. Returns how
// long the thread may wait before it must judge again.
uint64_t ApplyRules(ServingState& st)
{
    const ULONGLONG now = GetTickCount64();
    uint64_t lookAgain = kNoDeadline;

    // Newcomers: their requests, then the rules.
    for (size_t i = 0; i < st.newcomers.size();) {
        Peer& p = st.newcomers[i];
        if (p.gone) {
            LetGo(st, i);
            continue;
        }
        if (!p.ready) {
            const UpgradeCheck check =
                CheckUpgradeRequest(p.request, p.peerClosed, static_cast<unsigned>(Earlier(now - p.lastByteAt, 0xFFFFFFFFu)));
            if (check.verdict == UpgradeVerdict::Refuse) {
                LetGo(st, i);
                continue;
            }
            if (check.verdict == UpgradeVerdict::Answer) {
                p.ready = true;
                p.requestLength = check.requestLength;
            } else if (PassesUpgradeTest(p.request)) {
                // Answered once it has been quiet long enough.
                lookAgain = Earlier(lookAgain, p.lastByteAt + QuietBeforeAnswerMs(p.request) - now);
            }
        }
        const ServingVerdict v = JudgeConnection(NewcomerFacts(p, now, st.crowded));
        if (v.action != ServingAction::Keep) {
            LetGo(st, i);
            continue;
        }
        lookAgain = Earlier(lookAgain, v.lookAgainInMs);
        ++i;
    }

    if (st.serving) {
        bool othersWaiting = false;
        bool sameAddressWaiting = false;
        for (const Peer& p : st.newcomers) {
            othersWaiting = othersWaiting || p.ready;
            sameAddressWaiting = sameAddressWaiting || (p.ready && p.address == st.served.peer.address);
        }
        const Peer& s = st.served.peer;
        const ServingVerdict v = JudgeConnection(
            {true, now - s.acceptedAt, now - s.lastByteAt, true, true, othersWaiting, sameAddressWaiting});
        if (v.action == ServingAction::Keep) {
            lookAgain = Earlier(lookAgain, v.lookAgainInMs);
        } else {
            EndServed(st);
        }
    }

    // First come, first served: the earliest newcomer whose request is ready.
    while (!st.serving) {
        size_t first = st.newcomers.size();
        for (size_t i = 0; i < st.newcomers.size(); ++i) {
            if (st.newcomers[i].ready) {
                first = i;
                break;
            }
        }
        if (first == st.newcomers.size()) {
            break;
        }
        Promote(st, first);
        if (st.serving) {
            // Served from now: its quiet counts from here.
            lookAgain = 0;
        }
    }
    return lookAgain;
}

// --- The one wait ---------------------------------------------------------------

// The network events of one socket since the last look, and its event reset.
long NetworkEvents(SOCKET s, WSAEVENT event)
{
    WSANETWORKEVENTS happened = {};
    if (WSAEnumNetworkEvents(s, event, &happened) != 0) {
        return FD_CLOSE;
    }
    return happened.lNetworkEvents;
}

// Waits on the stop signal and every socket until something happens or the
// rules must be looked at again, and takes in what happened. False once the
// thread is asked to stop.
bool WaitAndTakeIn(ServingState& st, uint64_t lookAgainInMs)
{
    const ULONGLONG now = GetTickCount64();
    WSAEVENT events[WSA_MAXIMUM_WAIT_EVENTS];
    DWORD count = 0;
    events[count++] = g_stopEvent;
    const bool watchListener = now >= st.acceptPausedUntil;
    if (watchListener) {
        events[count++] = st.listenerEvent;
    } else {
        // accept failed a moment ago: look again once the pause is over.
        lookAgainInMs = Earlier(lookAgainInMs, st.acceptPausedUntil - now);
    }
    const DWORD servedIndex = count;
    if (st.serving) {
        events[count++] = st.served.peer.event;
    }
    const DWORD firstNewcomer = count;
    for (const Peer& p : st.newcomers) {
        events[count++] = p.event;
    }
    const DWORD timeout = lookAgainInMs >= INFINITE ? INFINITE : static_cast<DWORD>(lookAgainInMs);
    const DWORD woke = WSAWaitForMultipleEvents(count, events, FALSE, timeout, FALSE);
    if (woke == WSA_WAIT_EVENT_0) {
        return false;
    }
    if (woke == WSA_WAIT_TIMEOUT) {
        return true;
    }
    if (woke >= WSA_WAIT_EVENT_0 + count) {
        // The wait itself failed: don't spin, still heed the stop signal.
        return WaitForSingleObject(g_stopEvent, 10) != WAIT_OBJECT_0;
    }
    // The wait names only the first handle that is set: look at that one and
    // every one after it, so a busy socket can't hide the others.
    const DWORD from = woke - WSA_WAIT_EVENT_0;

    const size_t before = st.newcomers.size();
    const bool listenerWoke =
        watchListener && from <= 1 && (NetworkEvents(st.listener, st.listenerEvent) & FD_ACCEPT) != 0;
    if (listenerWoke) {
        TakeNewcomers(st);
    }
    if (st.serving && from <= servedIndex &&
        (NetworkEvents(st.served.peer.socket, st.served.peer.event) & (FD_READ | FD_CLOSE)) != 0) {
        ReceiveServed(st);
    }
    // Those before the first set handle were not set. When newcomers came or
    // made room, look at every one: the places have moved.
    size_t start = from > firstNewcomer ? from - firstNewcomer : 0;
    if (listenerWoke || st.newcomers.size() != before) {
        start = 0;
    }
    for (size_t i = start; i < st.newcomers.size(); ++i) {
        Peer& p = st.newcomers[i];
        const long happened = NetworkEvents(p.socket, p.event);
        if (happened == 0) {
            continue;
        }
        if (!p.ready) {
            ReadNewcomer(p);
        } else if ((happened & FD_CLOSE) != 0 && ReadyNewcomerLeft(p)) {
            p.gone = true;
        }
    }
    return true;
}

// The listening socket and its event, or the Windows Sockets error that
// kept it from being set up.
int OpenListener(ServingState& st)
{
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return WSAGetLastError();
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kReceiverPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    WSAEVENT event = WSA_INVALID_EVENT;
    int error = 0;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        error = WSAGetLastError();
    } else if ((event = WSACreateEvent()) == WSA_INVALID_EVENT ||
               WSAEventSelect(listener, event, FD_ACCEPT) != 0) {
        error = WSAGetLastError();
    }
    if (error != 0) {
        if (event != WSA_INVALID_EVENT) {
            WSACloseEvent(event);
        }
        closesocket(listener);
        // A failure that set no error number is still a failure.
        return error != 0 ? error : WSAEINVAL;
    }
    st.listener = listener;
    st.listenerEvent = event;
    return 0;
}

// Starts Windows Sockets and sets up the listener, saying on the status line
// why it can't and trying again every kListenRetryMs. False when asked to
// stop first.
bool Listen(ServingState& st, bool& socketsStarted)
{
    for (;;) {
        int error = 0;
        if (!socketsStarted) {
            WSADATA wsaData;
            error = WSAStartup(MAKEWORD(2, 2), &wsaData);
            socketsStarted = error == 0;
        }
        if (socketsStarted) {
            error = OpenListener(st);
            if (error == 0) {
                // The port is ours again after a failure: back to waiting.
                ReplaceStatusText(kInitialStatusText);
                return true;
            }
        }
        ReplaceStatusText(error == WSAEADDRINUSE ? std::string(kPortInUseText) : CannotListenText(error));
        if (WaitForSingleObject(g_stopEvent, kListenRetryMs) != WAIT_TIMEOUT) {
            return false;
        }
    }
}

void CloseAll(ServingState& st)
{
    if (st.serving) {
        EndServed(st);
    }
    for (Peer& p : st.newcomers) {
        ClosePeer(p);
    }
    st.newcomers.clear();
    closesocket(st.listener);
    WSACloseEvent(st.listenerEvent);
}

void Serve(ServingState& st)
{
    for (;;) {
        uint64_t lookAgain = kNoDeadline;
        try {
            lookAgain = ApplyRules(st);
        } catch (const std::bad_alloc&) {
            // Out of memory for a sender's data: let it go, keep serving.
            if (st.serving) {
                EndServed(st);
            }
            lookAgain = 0;
        }
        // The places have room again once the backlog is drained.
        st.crowded = st.crowded && st.newcomers.size() >= kMaxNewcomers;
        bool running = true;
        try {
            running = WaitAndTakeIn(st, lookAgain);
        } catch (const std::bad_alloc&) {
            if (st.serving) {
                EndServed(st);
            }
        }
        if (!running) {
            return;
        }
    }
}

}  // namespace

DWORD WINAPI ReceiverSocketThread(LPVOID /*parameter*/)
{
    ServingState st{};
    st.listener = INVALID_SOCKET;
    st.listenerEvent = WSA_INVALID_EVENT;
    bool socketsStarted = false;
    if (Listen(st, socketsStarted)) {
        st.buffer.resize(kReceiveBufferBytes);
        Serve(st);
        CloseAll(st);
    }
    if (socketsStarted) {
        WSACleanup();
    }
    return 0;
}

bool StartReceiverThread()
{
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent == nullptr) {
        return false;
    }
    g_receiverThread = CreateThread(nullptr, 0, ReceiverSocketThread, nullptr, 0, nullptr);
    return g_receiverThread != nullptr;
}

bool StopReceiverThread(DWORD waitMs)
{
    if (g_receiverThread == nullptr) {
        return true;
    }
    SetEvent(g_stopEvent);
    return WaitForSingleObject(g_receiverThread, waitMs) == WAIT_OBJECT_0;
}
