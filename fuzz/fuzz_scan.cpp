// The message scan and the raw-text scanner: results stay inside the input,
// and a frame found by the raw scanner is exactly the text of an image field.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "receiver/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const std::string_view whole(reinterpret_cast<const char*>(input), size);
    const ScanResult r = ScanMessage(whole);
    if (r.kind == ScanKind::Image) {
        Check(r.imageStart >= 9 && r.imageStart <= whole.size());
        Check(r.imageLength <= whole.size() - r.imageStart);
        Check(whole.substr(r.imageStart, r.imageLength).find('"') == std::string_view::npos);
        Check(r.imageStart + r.imageLength < whole.size() && whole[r.imageStart + r.imageLength] == '"');
    }

    const FuzzPieces pieces = SplitFuzzInput(input, size);
    RawScanner scanner;
    std::vector<RawAction> actions;
    size_t at = 0;
    for (size_t cut : pieces.cuts) {
        RawScanFeed(scanner, std::string_view(reinterpret_cast<const char*>(pieces.data) + at, cut), actions);
        at += cut;
        Check(scanner.image.size() <= kMaxMessageBytes);
    }
    const std::string_view stream(reinterpret_cast<const char*>(pieces.data), pieces.size);
    for (const RawAction& a : actions) {
        if (a.kind == RawActionKind::Image) {
            Check(a.base64.find('"') == std::string::npos);
            Check(stream.find("\"image\":\"" + a.base64 + "\"") != std::string_view::npos);
        }
    }
    return 0;
}
