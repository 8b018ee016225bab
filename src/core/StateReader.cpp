/*
 * Turns a saved state block, or bare preset text, into a shallow XML tree and refuses the whole
 * input at the first irregularity. parseStateBlock strips the 8-byte binary header and hands the
 * text to readStateXml, which checks the encoding once with isValidUtf8 and then runs a single-use
 * Reader over it. The Reader checks the syntax at every depth it admits, but builds elements only
 * for the root and its direct children; text content and deeper elements are parsed and dropped.
 * Its parsing methods share one position, i, and leave it just past what they accepted. Failure
 * gives the caller a null pointer, not a partial tree.
 */
#include "core/StateReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dorvieq::state
{
namespace
{
// Compared with the first four bytes read as little-endian, so the lowest byte, 0x56 'V', comes
// first in the block.
constexpr juce::uint32 kMagic = 0x21324356; // "VC2!"

bool isNameStart(unsigned char c) noexcept
{
    // Bytes from 0x80 up belong to multi-byte characters. Accepting them singly cannot split a
    // character, because readStateXml has validated the UTF-8 before a Reader exists.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isBlank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Applied to character references, which can spell code points the raw text check never sees:
// "&#0;" or a surrogate such as "&#xD800;" is refused here.
bool isXmlChar(juce::uint32 cp) noexcept
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD)
           || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Expects a code point that passed isXmlChar. Example: 0x20AC takes the three-byte branch and
// gives 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, that is E2 82 AC.
void appendUtf8(std::string& out, juce::uint32 cp)
{
    if (cp < 0x80)
        out += (char) cp;
    else if (cp < 0x800)
    {
        out += (char) (0xC0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += (char) (0xE0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3F));
        out += (char) (0x80 | (cp & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3F));
        out += (char) (0x80 | ((cp >> 6) & 0x3F));
        out += (char) (0x80 | (cp & 0x3F));
    }
}

// One pass over the text; every failure returns false and the whole block is
// refused. Positions never move backwards, so the work is linear.
class Reader
{
public:
    // Keeps only the pointer, and the tag and attribute names are views into the same text, so the
    // buffer must outlive the Reader. The elements it builds hold their own strings.
    Reader(const char* text, size_t size) : s(text), n(size) {}

    std::unique_ptr<juce::XmlElement> read()
    {
        if (startsWith("\xEF\xBB\xBF"))
            i += 3;
        // skipMisc also succeeds at the end of the text, so the test of i is what refuses an input
        // holding nothing but blanks and comments.
        if (!skipMisc(true) || i >= n || s[i] != '<')
            return {};
        if (!element())
            return {};
        // After the root only blanks, comments and processing instructions may follow; a second
        // element or stray text refuses the block.
        if (!skipMisc(false) || i != n)
            return {};
        // Moves the tree out and leaves i at the end, so a Reader serves one call.
        return std::move(root);
    }

private:
    const char* s;
    size_t n;
    // Never exceeds n. The unsigned subtractions n - i below depend on that, as they would wrap to
    // a huge length otherwise.
    size_t i = 0;
    std::unique_ptr<juce::XmlElement> root;
    // Names seen in the current start tag, cleared for each tag. A set keeps the duplicate check
    // from going quadratic on an element with very many attributes.
    std::unordered_set<std::string_view> seenAttributes;

    bool startsWith(std::string_view lit) const noexcept
    {
        return n - i >= lit.size() && std::string_view(s + i, lit.size()) == lit;
    }

    // Moves past the next occurrence of lit; false when there is none.
    bool skipPast(std::string_view lit) noexcept
    {
        const std::string_view rest(s + i, n - i);
        const auto at = rest.find(lit);
        if (at == std::string_view::npos)
            return false;
        i += at + lit.size();
        return true;
    }

    void skipBlanks() noexcept
    {
        while (i < n && isBlank((unsigned char) s[i]))
            ++i;
    }

    bool comment() noexcept // at "<!--"
    {
        i += 4;
        const std::string_view rest(s + i, n - i);
        // The first "--" has to be the one that closes the comment. "<!-- a -- b -->" fails
        // because the three characters from there are "-- ", not "-->".
        const auto at = rest.find("--");
        if (at == std::string_view::npos || rest.substr(at, 3) != "-->")
            return false; // unterminated, or "--" inside a comment
        i += at + 3;
        return true;
    }

    // An XML declaration takes this path too. Its contents, a stated encoding included, are
    // skipped without being interpreted.
    bool processingInstruction() noexcept // at "<?"
    {
        i += 2;
        if (i >= n || !isNameStart((unsigned char) s[i]))
            return false;
        return skipPast("?>");
    }

    // Blanks, comments and processing instructions before or after the root.
    bool skipMisc(bool prolog) noexcept
    {
        for (;;)
        {
            skipBlanks();
            if (startsWith("<!--"))
            {
                if (!comment())
                    return false;
            }
            else if (startsWith("<?"))
            {
                if (!processingInstruction())
                    return false;
            }
            else if (startsWith("<!"))
                return false; // a document type declaration: never part of a state
            else
                return i == n || (prolog && s[i] == '<');
        }
    }

    bool name(std::string_view& out) noexcept
    {
        const size_t start = i;
        if (i >= n || !isNameStart((unsigned char) s[i]))
            return false;
        while (i < n && isNameChar((unsigned char) s[i]))
            ++i;
        out = std::string_view(s + start, i - start);
        return true;
    }

    // A reference after '&': the five predefined entities or a character
    // reference. Appends its text to out when out is given.
    bool reference(std::string* out)
    {
        ++i; // '&'
        const size_t semi = std::string_view(s + i, n - i).find(';');
        // The longest reference that can pass is "#x" with eight digits, ten characters, so a
        // farther semicolon means a bare '&' or an unknown name.
        if (semi == std::string_view::npos || semi > 12)
            return false;
        const std::string_view ref(s + i, semi);
        i += semi + 1;
        if (!ref.empty() && ref[0] == '#')
        {
            const bool hex = ref.size() > 1 && ref[1] == 'x';
            const auto digits = ref.substr(hex ? 2 : 1);
            // Eight digits cannot overflow 32 bits: hexadecimal ends at 0xFFFFFFFF and decimal at
            // 99999999. Longer runs are refused even when they are only leading zeros.
            if (digits.empty() || digits.size() > 8)
                return false;
            juce::uint32 cp = 0;
            for (const char c : digits)
            {
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    return false;
                cp = cp * (hex ? 16u : 10u) + (juce::uint32) d;
            }
            if (!isXmlChar(cp))
                return false;
            if (out != nullptr)
                appendUtf8(*out, cp);
            return true;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' }
        };
        for (const auto& [entity, c] : kEntities)
            if (ref == entity)
            {
                if (out != nullptr)
                    *out += c;
                return true;
            }
        return false; // no document type declaration, so no other entity exists
    }

    // A quoted attribute value; decoded into out when out is given.
    bool attributeValue(std::string* out)
    {
        if (i >= n || (s[i] != '"' && s[i] != '\''))
            return false;
        const char quote = s[i++];
        // Stops only at the quote that opened the value, so the other kind may appear inside it. A
        // quote written as a reference is consumed by reference() and does not end the value.
        while (i < n && s[i] != quote)
        {
            const char c = s[i];
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (!reference(out))
                    return false;
                continue;
            }
            // Only literal blanks are normalised. A newline written as "&#10;" is appended by
            // reference() and stays a newline.
            if (out != nullptr)
                *out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c; // attribute-value normalisation
            ++i;
        }
        if (i >= n)
            return false;
        ++i; // closing quote
        return true;
    }

    // Attributes kept: "version" on the root, "id" and "value" on its children.
    static bool keeps(int depth, std::string_view attribute) noexcept
    {
        // The root is depth 1. From depth 3 on nothing is kept, and there is no element to keep it
        // in either.
        return depth == 1 ? attribute == "version" : depth == 2 && (attribute == "id" || attribute == "value");
    }

    // A start tag after its name; fills e (when given) and reports whether it
    // closed itself.
    bool attributes(int depth, juce::XmlElement* e, bool& selfClosing)
    {
        seenAttributes.clear();
        for (;;)
        {
            // Remembered to tell whether blanks were skipped. In a="1"b="2" nothing lies between
            // the closing quote and b, so i == before and the tag is refused; "/>" and ">" are
            // tested first because they need no blank.
            const size_t before = i;
            skipBlanks();
            if (startsWith("/>"))
            {
                i += 2;
                selfClosing = true;
                return true;
            }
            if (startsWith(">"))
            {
                i += 1;
                selfClosing = false;
                return true;
            }
            if (i == before)
                return false; // attributes must be separated by blanks
            std::string_view attr;
            if (!name(attr))
                return false;
            // Checked for dropped attributes as well, and before the value is read, so a repeated
            // "id" cannot overwrite the first one.
            if (!seenAttributes.insert(attr).second)
                return false; // a repeated attribute
            skipBlanks();
            if (i >= n || s[i] != '=')
                return false;
            ++i;
            skipBlanks();
            const bool keep = e != nullptr && keeps(depth, attr);
            std::string value;
            // A dropped value is still parsed in full, with a null target, so its syntax errors
            // refuse the block like any other.
            if (!attributeValue(keep ? &value : nullptr))
                return false;
            if (keep)
                e->setAttribute(juce::String::fromUTF8(attr.data(), (int) attr.size()),
                                juce::String::fromUTF8(value.data(), (int) value.size()));
        }
    }

    // The root element and everything in it, without recursion.
    bool element()
    {
        struct Open
        {
            std::string_view tag;
        };
        // The elements not yet closed, outermost first. This stack replaces recursion, so deep
        // nesting cannot exhaust the call stack.
        std::vector<Open> open;
        // Direct children of the root, in document order. They are owned here until finish() hands
        // them over, and are freed with this vector on an early return.
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        const auto finish = [&]
        {
            // Prepending in reverse keeps the order and costs O(1) per child.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                root->prependChildElement(it->release());
            return true;
        };
        for (;;)
        {
            // At '<' of a start tag.
            ++i;
            std::string_view tag;
            if (!name(tag))
                return false;
            // Self-closing elements are never pushed, so siblings get the same depth: in
            // <A><B/><C/></A> both B and C see one open element and have depth 2.
            const int depth = (int) open.size() + 1;
            if (depth > kMaxStateNesting)
                return false;
            juce::XmlElement* e = nullptr;
            if (depth == 1)
            {
                root = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(tag.data(), (int) tag.size()));
                e = root.get();
            }
            else if (depth == 2)
            {
                children.push_back(
                    std::make_unique<juce::XmlElement>(juce::String::fromUTF8(tag.data(), (int) tag.size())));
                e = children.back().get();
            }
            bool selfClosing = false;
            const bool ok = attributes(depth, e, selfClosing);
            if (!ok)
                return false;
            if (!selfClosing)
                open.push_back({ tag });
            // Any other element has at least the root open beneath it, so parsing goes on with the
            // parent's content, or with its own if it stayed open.
            if (open.empty())
                return finish(); // a self-closing root

            // Content up to the next start tag, or the end of the root.
            for (;;)
            {
                while (i < n && s[i] != '<')
                {
                    if (s[i] == '&')
                    {
                        // Text content is discarded, but its references must still be well formed.
                        // reference() has already moved i, hence no increment here.
                        if (!reference(nullptr))
                            return false;
                        continue;
                    }
                    if (s[i] == ']' && startsWith("]]>"))
                        return false;
                    ++i;
                }
                if (i >= n)
                    return false; // an element left open
                if (startsWith("</"))
                {
                    i += 2;
                    std::string_view endTag;
                    // open cannot be empty here, because the loop returns as soon as the root is
                    // closed.
                    if (!name(endTag) || endTag != open.back().tag)
                        return false; // mismatched end tag
                    skipBlanks();
                    if (i >= n || s[i] != '>')
                        return false; // truncated end tag
                    ++i;
                    open.pop_back();
                    if (open.empty())
                        return finish();
                }
                else if (startsWith("<!--"))
                {
                    if (!comment())
                        return false;
                }
                else if (startsWith("<![CDATA["))
                {
                    // Steps over the nine characters of "<![CDATA[". Markup inside the section is
                    // not interpreted; only "]]>" ends it.
                    i += 9;
                    if (!skipPast("]]>"))
                        return false;
                }
                else if (startsWith("<?"))
                {
                    if (!processingInstruction())
                        return false;
                }
                else if (startsWith("<!"))
                    return false;
                else
                    break; // a child's start tag
            }
        }
    }
};
} // namespace

// Decodes each sequence to its code point and checks the value as well as the byte pattern. C3 A9
// gives 3, then (3 << 6) | 0x29 = 0xE9, and passes.
bool isValidUtf8(const unsigned char* s, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = s[i];
        size_t extra;
        juce::uint32 cp;
        if (c < 0x80)
        {
            // Control characters other than blanks are not XML characters.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++i;
            continue;
        }
        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = c & 0x1f;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = c & 0x0f;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = c & 0x07;
        }
        else
            return false;
        // The last byte of the sequence is at i + extra and must lie inside the text. E2 82 at the
        // very end has i + 2 == n and is refused before the loop could read past it.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Smallest code point that needs each length, indexed by extra. It refuses overlong forms:
        // C0 AF decodes to 0x2F, below 0x80, and would be a second spelling of '/'.
        static constexpr juce::uint32 kMinForLength[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < kMinForLength[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int size)
{
    // The header is four magic bytes and a four-byte text length, so 8 bytes or fewer hold no
    // text. Oversized blocks are turned away before any byte is read.
    if (data == nullptr || size <= 8 || size > 8 + kMaxStateBytes)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return {};
    // Read as signed, so a length word with its top bit set, such as 0xFFFFFFFF, becomes -1 and is
    // refused below.
    const auto n = (juce::int64)(juce::int32) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (n <= 0)
        return {};
    // The stated length is trusted only up to the bytes present: a block of 108 bytes claiming 500
    // is read as 100.
    auto len = (size_t) std::min<juce::int64>(n, (juce::int64) size - 8);
    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    // The text ends at the first zero byte, as the framework's reader has it.
    if (const void* zero = std::memchr(text, 0, len))
        len = (size_t) (static_cast<const char*>(zero) - text);
    return readStateXml(text, len);
}

// Also the entry for text without a header, such as the factory presets. No zero byte is trimmed
// here: one within n fails isValidUtf8 as a control character. Empty text passes that check and is
// refused by the Reader for want of a root.
std::unique_ptr<juce::XmlElement> readStateXml(const char* text, size_t n)
{
    if (text == nullptr || !isValidUtf8(reinterpret_cast<const unsigned char*>(text), n))
        return {};
    return Reader(text, n).read();
}
} // namespace dorvieq::state
