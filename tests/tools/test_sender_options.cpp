// orvessa-sender's command line: what a user typing it gets told.
#include "sender_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    ParseOutcome outcome;
    SenderCommandLine options;
    std::string error;
};

Parsed Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "orvessa-sender");
    Parsed p;
    p.outcome = ParseCommandLine(static_cast<int>(args.size()), args.data(), p.options, p.error);
    return p;
}

TEST(SenderOptions, MistakesAreNamedForWhatTheyAre)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::string error;
    };
    const Case cases[] = {
        {"unknown, last", {"--demo", "--bogus"}, "unknown option --bogus"},
        {"unknown, before a value", {"--bogus", "7", "--demo"}, "unknown option --bogus"},
        {"unknown, with =", {"--demo", "--bogus=7"}, "unknown option --bogus"},
        {"one dash", {"-demo"}, "unknown option -demo, did you mean --demo?"},
        {"one dash, valued", {"--demo", "-fps", "5"}, "unknown option -fps, did you mean --fps?"},
        {"a short option that isn't one", {"-x", "photo.jpg"}, "unknown option -x"},
        {"value missing", {"--demo", "--fps"}, "--fps needs a value"},
        {"flag given a value", {"--demo=yes"}, "--demo takes no value"},
        {"value out of range", {"--demo", "--quality", "0"}, "--quality needs a JPEG quality from 1 to 100, not \"0\""},
        {"browser scale", {"--demo", "--quality=0.75"},
         "--quality needs a JPEG quality from 1 to 100, not \"0.75\""},
        {"port", {"--demo", "--port", "65536"}, "--port needs a port from 1 to 65535, not \"65536\""},
        {"size", {"--demo", "--size", "1280*720"}, "--size needs WIDTHxHEIGHT, each from 1 to 16384, not \"1280*720\""},
        {"code", {"--demo", "--code", "12a"}, "--code needs digits, not \"12a\""},
        {"empty host", {"--demo", "--host="}, "--host needs an address, not \"\""},
        {"both kinds of frames", {"--demo", "photo.jpg"}, "give either --demo or IMAGE files, not both"},
        {"no frames", {"--fps", "5"}, "no IMAGE given (use --demo for a generated animation)"},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.outcome, ParseOutcome::Bad) << c.name;
        EXPECT_EQ(p.error, c.error) << c.name;
    }
}

TEST(SenderOptions, GoodCommandLines)
{
    Parsed p = Parse({"--demo", "--fps", "15", "--from=127.0.0.2", "--quality", "100", "--size", "640x480",
                      "--no-pair", "--legacy"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_TRUE(p.options.demo);
    EXPECT_EQ(p.options.fps, 15);
    EXPECT_EQ(p.options.from, "127.0.0.2");
    EXPECT_EQ(p.options.quality, 100);
    EXPECT_EQ(p.options.width, 640);
    EXPECT_EQ(p.options.height, 480);
    EXPECT_FALSE(p.options.pair);
    EXPECT_TRUE(p.options.legacy);

    // After "--" and a lone "-", everything is a file name.
    p = Parse({"a.jpg", "-", "--", "--demo", "-b.png"});
    ASSERT_EQ(p.outcome, ParseOutcome::Run) << p.error;
    EXPECT_FALSE(p.options.demo);
    EXPECT_EQ(p.options.images, (std::vector<std::string>{"a.jpg", "-", "--demo", "-b.png"}));

    for (const char* help : {"-h", "--help"}) {
        EXPECT_EQ(Parse({"--bogus-later-is-not-reached", help}).outcome, ParseOutcome::Bad) << help;
        EXPECT_EQ(Parse({help, "--bogus"}).outcome, ParseOutcome::Help) << help;
    }
}

} // namespace
