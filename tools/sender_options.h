// orvessa-sender's command line: the options, their defaults, and the one
// parse that turns argv into them or into a message naming what is wrong.
// Pure; sender_main.cpp prints the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sender_protocol.h"

struct SenderCommandLine {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultReceiverPort;
    std::string from;
    std::string code = "000000";
    bool pair = true;
    bool legacy = false;
    double timeout = 5;
    bool demo = false;
    int width = 1280;
    int height = 720;
    // JPEG quality from 1 to 100, the scale the browser sender uses too.
    int quality = 80;
    double fps = 0;
    uint64_t frames = 0;
    double seconds = 0;
    unsigned pieces = 1;
    std::vector<std::string> images;
};

enum class ParseOutcome { Run, Help, Bad };

// Bad comes with `error` set: an unknown option named as such, an option
// without its value, a value out of range, or frames given twice or not at all.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, SenderCommandLine& o, std::string& error);
