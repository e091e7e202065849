// Throughput of the receiver's hot parsers on one core, beside a memcpy of the
// same bytes: Base64Decode, the frame reader with unmasking, and the scan.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "receiver/base64.h"
#include "receiver/scan.h"
#include "receiver/ws_frame.h"

namespace {

// About what a 1920x1080 JPEG weighs: 2.25 MiB of image, 3 MiB of Base64.
constexpr size_t kImageBytes = 2304u * 1024;

std::vector<unsigned char> RandomBytes(size_t n)
{
    std::mt19937 rng(42);
    std::vector<unsigned char> v(n);
    for (auto& b : v) {
        b = static_cast<unsigned char>(rng());
    }
    return v;
}

// A frame message as a phone sends it: {"type":"frame","image":"<Base64>"}.
std::string FrameMessage(size_t imageBytes)
{
    const std::vector<unsigned char> image = RandomBytes(imageBytes);
    return "{\"type\":\"frame\",\"image\":\"" + Base64Encode(image.data(), image.size()) + "\"}";
}

// The message in one masked text frame with a 64-bit length.
std::string MaskedFrame(const std::string& payload)
{
    std::string f;
    f.push_back(static_cast<char>(0x81));
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) {
        f.push_back(static_cast<char>((static_cast<uint64_t>(payload.size()) >> s) & 0xFF));
    }
    const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
    f.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    }
    return f;
}

const std::string& Message()
{
    static const std::string m = FrameMessage(kImageBytes);
    return m;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string& src = Message();
    std::vector<char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_Base64Decode(benchmark::State& state)
{
    const std::string& m = Message();
    const ScanResult r = ScanMessage(m);
    const std::string_view text = std::string_view(m).substr(r.imageStart, r.imageLength);
    for (auto _ : state) {
        std::vector<unsigned char> out = Base64Decode(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The frame arrives in 64 KiB receives, as the receive loop reads it.
void BM_FrameReadUnmask(benchmark::State& state)
{
    const std::string frame = MaskedFrame(Message());
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    for (auto _ : state) {
        WsReader reader;
        WsEvent ev;
        size_t at = 0;
        while (at < frame.size()) {
            const size_t piece = std::min<size_t>(65536, frame.size() - at);
            size_t off = 0;
            while (off < piece) {
                off += WsRead(reader, bytes + at + off, piece - off, ev);
            }
            at += piece;
        }
        benchmark::DoNotOptimize(ev.payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_ScanMessage(benchmark::State& state)
{
    const std::string& m = Message();
    for (auto _ : state) {
        ScanResult r = ScanMessage(m);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Base64Decode);
BENCHMARK(BM_FrameReadUnmask);
BENCHMARK(BM_ScanMessage);
BENCHMARK_MAIN();
