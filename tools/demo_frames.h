// The sender's generated test animation: a moving pattern with a large frame
// counter in block digits, drawn into RGB and encoded as JPEG (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Draws frame `index` into `rgb` (resized to width * height * 3, rows top
// down, 8 bits per channel). Any size from 1x1 up; the counter is clipped
// when it does not fit.
void DrawDemoFrame(std::vector<unsigned char>& rgb, int width, int height, uint64_t index);

// Encodes demo frames of one size and quality, reusing its buffers.
class DemoFrameEncoder {
public:
    DemoFrameEncoder(int width, int height, int quality);
    ~DemoFrameEncoder();
    DemoFrameEncoder(const DemoFrameEncoder&) = delete;
    DemoFrameEncoder& operator=(const DemoFrameEncoder&) = delete;

    // Draws over a frame's RGB before it is encoded (a benchmark's marker).
    using Overlay = void (*)(std::vector<unsigned char>& rgb, int width, uint64_t index);

    // The JPEG of frame `index` in `jpeg`; false with `error` set on failure.
    bool Encode(uint64_t index, std::vector<unsigned char>& jpeg, std::string& error, Overlay overlay = nullptr);

private:
    int width_;
    int height_;
    int quality_;
    void* compressor_; // a tjhandle; owned
    std::vector<unsigned char> rgb_;
};
