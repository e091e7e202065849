// The upgrade request: fed in the pieces the input chooses, the verdict and the
// reply stay well-formed whatever the bytes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "receiver/upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const FuzzPieces pieces = SplitFuzzInput(input, size);
    std::string received;
    size_t at = 0;
    for (size_t i = 0; i <= pieces.cuts.size(); ++i) {
        const bool closed = i == pieces.cuts.size();
        for (unsigned quietMs : {0u, kStandardClientQuietMs}) {
            const UpgradeCheck check = CheckUpgradeRequest(received, closed, quietMs);
            if (check.verdict == UpgradeVerdict::Answer) {
                Check(check.requestLength <= received.size());
                Check(PassesUpgradeTest(received));
                const std::string reply = UpgradeReply(std::string_view(received).substr(0, check.requestLength));
                Check(reply.size() == 129);
                Check(reply.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0);
                Check(reply.find("\r\n\r\n") == 125);
                return 0;
            }
            if (check.verdict == UpgradeVerdict::Refuse) {
                Check(!PassesUpgradeTest(received));
                return 0;
            }
        }
        if (closed) {
            break;
        }
        // The receiver never holds more than one request's worth.
        const size_t room = kMaxRequestBytes - received.size();
        const size_t take = pieces.cuts[i] < room ? pieces.cuts[i] : room;
        received.append(reinterpret_cast<const char*>(pieces.data) + at, take);
        at += pieces.cuts[i];
    }
    // Anything not answered or refused by the peer's close is a fault.
    Check(false);
    return 0;
}
