// The WebSocket frame reader: fed whole and in the pieces the input chooses,
// it must report the same events, consume every byte it is given, and never
// hold more than one capped message.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "receiver/ws_frame.h"

namespace {

struct Seen {
    WsEventKind kind;
    int opcode;
    std::string payload;
    uint16_t code;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Read(const uint8_t* data, const std::vector<size_t>& cuts)
{
    WsReader reader;
    std::vector<Seen> seen;
    size_t at = 0;
    for (size_t cut : cuts) {
        size_t offset = 0;
        while (offset < cut) {
            WsEvent ev;
            const size_t used = WsRead(reader, data + at + offset, cut - offset, ev);
            Check(used <= cut - offset);
            offset += used;
            if (ev.kind == WsEventKind::Error) {
                Check(ev.errorCode == 1002 || ev.errorCode == 1009);
                seen.push_back({ev.kind, 0, {}, ev.errorCode});
                return seen;
            }
            Check(used > 0);
            if (ev.kind != WsEventKind::NeedMore) {
                Check(ev.payload.size() <= kMaxMessageBytes);
                seen.push_back({ev.kind, ev.opcode, ev.payload, 0});
            }
        }
        at += cut;
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const FuzzPieces pieces = SplitFuzzInput(input, size);
    const std::vector<Seen> split = Read(pieces.data, pieces.cuts);
    std::vector<size_t> whole;
    if (pieces.size > 0) {
        whole.push_back(pieces.size);
    }
    Check(Read(pieces.data, whole) == split);
    return 0;
}
