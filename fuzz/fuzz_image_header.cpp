// The image-header reader must stay inside the bytes it is given.
#include <cstdint>

#include "receiver/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const DeclaredSize s = DeclaredImageSize(input, size);
    if (s.known) {
        FramePixelsAllowed(s.width, s.height);
    }
    return 0;
}
