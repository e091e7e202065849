// orvessa-sender's command line. Every option is looked up by name before a
// value is taken for it, so a misspelt one is named as unknown instead of
// swallowing the next argument as its value.
#include "sender_options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

template <typename T>
bool ParseInteger(std::string_view text, T low, T high, T& out)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool ParseDecimal(std::string_view text, double low, double high, double& out)
{
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || errno != 0 || !(value >= low && value <= high)) {
        return false;
    }
    out = value;
    return true;
}

bool ParseSize(std::string_view text, int& width, int& height)
{
    const size_t x = text.find('x');
    return x != std::string_view::npos && ParseInteger(text.substr(0, x), 1, 16384, width) &&
           ParseInteger(text.substr(x + 1), 1, 16384, height);
}

constexpr std::string_view kFlags[] = {"--demo", "--legacy", "--no-pair", "--help", "-h"};
constexpr std::string_view kValued[] = {"--host",    "--from", "--port", "--code",   "--timeout", "--size",
                                        "--quality", "--fps",  "--frames", "--seconds", "--pieces"};

bool IsOneOf(std::string_view name, const auto& names)
{
    for (std::string_view n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Stores a valued option; false when the value is not what it needs, with
// `wanted` saying what it needs.
bool SetValued(std::string_view name, std::string_view value, SenderCommandLine& o, const char*& wanted)
{
    if (name == "--host" || name == "--from") {
        (name == "--host" ? o.host : o.from) = value;
        wanted = "an address";
        return !value.empty();
    }
    if (name == "--port") {
        wanted = "a port from 1 to 65535";
        return ParseInteger<uint16_t>(value, 1, 65535, o.port);
    }
    if (name == "--code") {
        // It goes into the JSON text as it is, so digits only.
        o.code = value;
        wanted = "digits";
        return !value.empty() && value.size() <= 32 && value.find_first_not_of("0123456789") == std::string_view::npos;
    }
    if (name == "--timeout") {
        wanted = "a positive number of seconds";
        return ParseDecimal(value, 0.001, 86400, o.timeout);
    }
    if (name == "--size") {
        wanted = "WIDTHxHEIGHT, each from 1 to 16384";
        return ParseSize(value, o.width, o.height);
    }
    if (name == "--quality") {
        wanted = "a JPEG quality from 1 to 100";
        return ParseInteger(value, 1, 100, o.quality);
    }
    if (name == "--fps") {
        wanted = "a positive number";
        return ParseDecimal(value, 0.001, 1e6, o.fps);
    }
    if (name == "--frames") {
        wanted = "a whole number, 0 for no limit";
        return ParseInteger<uint64_t>(value, 0, UINT64_MAX, o.frames);
    }
    if (name == "--seconds") {
        wanted = "a number of seconds, 0 for no limit";
        return ParseDecimal(value, 0, 1e9, o.seconds);
    }
    wanted = "a number from 1 up";
    return ParseInteger(value, 1u, 1000000u, o.pieces);
}

} // namespace

ParseOutcome ParseCommandLine(int argc, const char* const* argv, SenderCommandLine& o, std::string& error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            o.images.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        // "--opt VALUE" or "--opt=VALUE".
        std::string_view name = arg;
        std::string_view value;
        const size_t eq = arg.find('=');
        const bool inlineValue = eq != std::string_view::npos;
        if (inlineValue) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }

        if (IsOneOf(name, kFlags)) {
            if (inlineValue) {
                error = std::string(name) + " takes no value";
                return ParseOutcome::Bad;
            }
            if (name == "-h" || name == "--help") {
                return ParseOutcome::Help;
            }
            (name == "--demo" ? o.demo : name == "--legacy" ? o.legacy : o.pair) = name != "--no-pair";
            continue;
        }
        if (!IsOneOf(name, kValued)) {
            error = "unknown option " + std::string(name);
            // A long option written with one dash, as in -demo.
            const std::string doubled = "-" + std::string(name);
            if (name.substr(0, 2) != "--" && (IsOneOf(doubled, kFlags) || IsOneOf(doubled, kValued))) {
                error += ", did you mean " + doubled + "?";
            }
            return ParseOutcome::Bad;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return ParseOutcome::Bad;
            }
            value = argv[++i];
        }
        const char* wanted = "";
        if (!SetValued(name, value, o, wanted)) {
            error = std::string(name) + " needs " + wanted + ", not \"" + std::string(value) + "\"";
            return ParseOutcome::Bad;
        }
    }
    if (o.demo && !o.images.empty()) {
        error = "give either --demo or IMAGE files, not both";
        return ParseOutcome::Bad;
    }
    if (!o.demo && o.images.empty()) {
        error = "no IMAGE given (use --demo for a generated animation)";
        return ParseOutcome::Bad;
    }
    return ParseOutcome::Run;
}
