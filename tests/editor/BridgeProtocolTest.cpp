// The helper pipe's framing: round trips, stream splitting at every byte,
// and rejection of hostile sizes and truncated fields.
#include "webview/BridgeProtocol.h"

#include <gtest/gtest.h>

using namespace dorvieq::web::protocol;

namespace
{
// Readers must take the fields back in this order, since the frame carries no field names. Each
// string is preceded by its length as a u32.
std::string resourceResponse(uint32_t id, bool found, std::string_view mime, std::string_view data)
{
    return Writer(FrameType::resourceResponse).u32(id).u8(found ? 1 : 0).str(mime).str(data).finish();
}
} // namespace

TEST(BridgeProtocol, FieldsRoundTripThroughOneFrame)
{
    // The explicit length of 5 keeps the embedded zero byte, at which a plain C string would end.
    const std::string binary("a\0b\xff\x01", 5);
    const auto bytes = resourceResponse(0xdeadbeef, true, "text/html", binary);

    FrameParser parser;
    parser.feed(bytes.data(), bytes.size());
    auto frame = parser.next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->type, FrameType::resourceResponse);

    Reader r(frame->body);
    EXPECT_EQ(r.u32(), 0xdeadbeefu);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.str(), "text/html");
    EXPECT_EQ(r.str(), binary);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(parser.next().has_value());
    EXPECT_EQ(parser.pendingBytes(), 0u);
}

TEST(BridgeProtocol, FramesSurviveAnySplitOfTheStream)
{
    std::string stream;
    std::vector<std::string> scripts;
    for (int i = 0; i < 20; ++i)
    {
        // Script i is i * 37 bytes long, so the set runs from an empty string to 703 bytes. With
        // 13 bytes of framing each, the stream is 7290 bytes, and the 4096-byte chunks carry
        // several frames at once.
        scripts.push_back(std::string((size_t) (i * 37), (char) ('a' + i % 26)));
        stream += Writer(FrameType::evaluate).u32((uint32_t) i).str(scripts.back()).finish();
    }
    for (size_t chunk : { (size_t) 1, (size_t) 3, (size_t) 7, (size_t) 4096 })
    {
        FrameParser parser;
        std::vector<Frame> frames;
        for (size_t pos = 0; pos < stream.size(); pos += chunk)
        {
            parser.feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
            // One feed can complete several frames or none, so the parser is emptied before the
            // next chunk goes in.
            while (auto f = parser.next())
                frames.push_back(std::move(*f));
        }
        ASSERT_EQ(frames.size(), scripts.size()) << "chunk " << chunk;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            Reader r(frames[i].body);
            EXPECT_EQ(r.u32(), (uint32_t) i);
            EXPECT_EQ(r.str(), scripts[i]);
            EXPECT_TRUE(r.atEnd());
        }
    }
}

TEST(BridgeProtocol, HostileLengthsPoisonTheStream)
{
    struct Case
    {
        const char* name;
        uint32_t length;
    };
    // Zero is invalid because the length counts the type byte, so the smallest frame has length 1.
    const Case cases[] = { { "zero", 0 }, { "one above the maximum", kMaxFrameSize + 1 }, { "huge", 0xffffffffu } };
    for (const auto& c : cases)
    {
        FrameParser parser;
        std::string bytes;
        // The length prefix is written by hand, low byte first, because Writer derives it from the
        // content.
        for (int i = 0; i < 4; ++i)
            bytes.push_back((char) ((c.length >> (8 * i)) & 0xff));
        bytes += std::string(16, 'x');
        parser.feed(bytes.data(), bytes.size());
        EXPECT_FALSE(parser.next().has_value()) << c.name;
        EXPECT_TRUE(parser.isPoisoned()) << c.name;
        // Valid frames after the poison are not accepted either.
        const auto good = Writer(FrameType::navigate).str("juce://juce.backend/").finish();
        parser.feed(good.data(), good.size());
        EXPECT_FALSE(parser.next().has_value()) << c.name;
    }

    FrameParser parser; // the maximum itself is accepted
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back((char) ((kMaxFrameSize >> (8 * i)) & 0xff));
    // The first 'y' is taken as the type byte, which leaves kMaxFrameSize - 1 bytes of body.
    bytes += std::string(kMaxFrameSize, 'y');
    parser.feed(bytes.data(), bytes.size());
    auto f = parser.next();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->body.size(), (size_t) kMaxFrameSize - 1);
}

TEST(BridgeProtocol, TruncatedFieldsFailInsteadOfReadingPastTheBody)
{
    // A string that claims more bytes than the body holds.
    std::string body = Writer(FrameType::pageMessage).u32(1000).finish().substr(5);
    // The substr(5) above drops the four length bytes and the type byte. What remains is the
    // number 1000, which str() takes as a string length, with only five bytes behind it.
    body += "short";
    Reader r(body);
    EXPECT_TRUE(r.str().empty());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u32(), 0u); // stays failed

    // Two of four bytes are present; the result must be 0, not a number pieced together from them.
    Reader partial(std::string_view("\x01\x02", 2));
    EXPECT_EQ(partial.u32(), 0u);
    EXPECT_FALSE(partial.ok());

    // Trailing garbage is detectable.
    const auto frame = Writer(FrameType::loadEvent).u8(2).u8(9).finish();
    // Reader views the bytes of frame, which therefore has to outlive it. Unread bytes leave ok()
    // true, so a caller that wants an exact fit must ask atEnd() too.
    Reader extra(std::string_view(frame).substr(5));
    EXPECT_EQ(extra.u8(), 2);
    EXPECT_TRUE(extra.ok());
    EXPECT_FALSE(extra.atEnd());
}
