#pragma once
// Wire format between the plug-in and its web view helper (dorvieq-webview).
//
// Both ends include this header; it depends on the C++ standard library only,
// because the helper is built without JUCE. A frame is
//
//     u32 length (little endian, counts type + body) | u8 type | body
//
// and bodies are sequences of fields: u32 integers (little endian), u8 flags
// and length-prefixed byte strings (u32 length + bytes). Everything the helper
// sends comes from a process that hosts untrusted page content, so the reader
// treats each frame as hostile: sizes are bounded and every field is checked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvieq::web::protocol
{
// Bumped whenever a frame layout changes; both ends refuse a different one.
constexpr uint32_t kVersion = 1;

// The largest frame either end accepts. The compressed page decodes to well
// under 1 MiB; anything larger is a broken or hostile peer.
constexpr uint32_t kMaxFrameSize = 8u * 1024u * 1024u;

// The largest page message handed to the plug-in. Relay traffic and native
// function calls are a few hundred bytes.
constexpr size_t kMaxPageMessage = 256u * 1024u;

enum class FrameType : uint8_t
{
    // helper -> plug-in
    helperHello = 1,     // u32 version, u32 plug window id (low), u32 (high)
    resourceRequest = 2, // u32 request id, str path
    pageMessage = 3,     // str message (a JSON text written by the page)
    evalResult = 4,      // u32 eval id, u8 ok, str JSON result or error text
    loadEvent = 5,       // u8 LoadEvent
    // plug-in -> helper
    hostHello = 64,        // u32 version, str user script injected at document start
    navigate = 65,         // str URL
    resourceResponse = 66, // u32 request id, u8 found, str MIME type, str bytes
    evaluate = 67,         // u32 eval id (0: no result wanted), str script
};

enum class LoadEvent : uint8_t
{
    started = 1,
    finished = 2,
    failed = 3,
};

struct Frame
{
    FrameType type {};
    std::string body;
};

//==============================================================================
class Writer
{
public:
    explicit Writer(FrameType t)
    {
        bytes.resize(5);
        bytes[4] = (char) t;
    }

    Writer& u8(uint8_t v)
    {
        bytes.push_back((char) v);
        return *this;
    }
    Writer& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back((char) ((v >> (8 * i)) & 0xffu));
        return *this;
    }
    Writer& str(std::string_view s)
    {
        u32((uint32_t) s.size());
        bytes.append(s.data(), s.size());
        return *this;
    }

    // The finished frame, length prefix included.
    std::string finish()
    {
        const auto len = (uint32_t) (bytes.size() - 4);
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) i] = (char) ((len >> (8 * i)) & 0xffu);
        return std::move(bytes);
    }

private:
    std::string bytes;
};

// Sequential, bounds-checked reading of one frame body. Any read past the end
// marks the reader failed and yields zero/empty values; callers check ok().
class Reader
{
public:
    explicit Reader(std::string_view b) : body(b) {}

    uint8_t u8()
    {
        if (!need(1))
            return 0;
        return (uint8_t) body[pos++];
    }
    uint32_t u32()
    {
        if (!need(4))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= (uint32_t) (uint8_t) body[pos++] << (8 * i);
        return v;
    }
    std::string_view str()
    {
        const auto n = u32();
        if (!need(n))
            return {};
        auto s = body.substr(pos, n);
        pos += n;
        return s;
    }
    bool ok() const noexcept { return good; }
    bool atEnd() const noexcept { return good && pos == body.size(); }

private:
    bool need(size_t n)
    {
        if (good && body.size() - pos >= n)
            return true;
        good = false;
        return false;
    }

    std::string_view body;
    size_t pos = 0;
    bool good = true;
};

// Incremental splitter for a byte stream: feed whatever read() returned and
// take complete frames out. A length of 0 or above kMaxFrameSize poisons the
// stream for good (the peer is broken or hostile; the connection is dropped).
class FrameParser
{
public:
    void feed(const char* data, size_t n) { buffer.append(data, n); }

    // Returns the next complete frame, or nothing if more bytes are needed
    // or the stream is poisoned.
    std::optional<Frame> next()
    {
        if (poisoned || buffer.size() - start < 4)
            return std::nullopt;

        uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= (uint32_t) (uint8_t) buffer[start + (size_t) i] << (8 * i);

        if (len == 0 || len > kMaxFrameSize)
        {
            poisoned = true;
            return std::nullopt;
        }
        if (buffer.size() - start - 4 < len)
            return std::nullopt;

        Frame f;
        f.type = (FrameType) (uint8_t) buffer[start + 4];
        f.body.assign(buffer, start + 5, len - 1);
        start += 4 + (size_t) len;

        // Compact once the consumed prefix dominates, keeping feed() amortised O(n).
        if (start > 65536 && start * 2 > buffer.size())
        {
            buffer.erase(0, start);
            start = 0;
        }
        return f;
    }

    bool isPoisoned() const noexcept { return poisoned; }
    size_t pendingBytes() const noexcept { return buffer.size() - start; }

private:
    std::string buffer;
    size_t start = 0;
    bool poisoned = false;
};

} // namespace dorvieq::web::protocol
