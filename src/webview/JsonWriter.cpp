/*
 * Turns a juce::var tree into JSON text, appended to a string the caller owns, so whatever it
 * already holds stays in front. append picks the form of a value by its type and calls itself for
 * array elements and object properties, so nested values land in the same string in order.
 * Numbers, integers, strings and keys go through helpers, and appendNumbers takes a plain double
 * array straight to the number helper.
 */
#include "webview/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace dorvieq::web::json
{
namespace
{
void appendNumber(std::string& out, double d)
{
    if (!std::isfinite(d))
    {
        out += "null";
        return;
    }
    // Most numbers the page gets have at most two decimals (spectrum levels
    // rounded to 0.01 dB, rates, whole values); below 1e5 their shortest
    // text is exactly the hundredths written out, which is far cheaper than
    // the general shortest-form search.
    if (std::abs(d) < 1e5)
    {
        // The short route is taken only if the rounded hundredths divided by 100 give back the
        // same double. 12.5 becomes 1250 and passes; 0.1 + 0.2 rounds to 30, but 30 / 100 is a
        // different double, so to_chars writes it in full.
        const double hundredths = std::nearbyint(d * 100.0);
        if (hundredths / 100.0 == d)
        {
            // The sign is dropped here and added last from d itself, so -0.05 keeps it although
            // its whole part is 0. Below 1e5 there are at most eight digits, a point and a sign,
            // which fit the buffer.
            auto n = (long) std::abs(hundredths);
            char buffer[16];
            char* p = buffer + sizeof buffer;
            const auto fraction = n % 100;
            n /= 100;
            if (fraction != 0)
            {
                // Digits are written from the right end backwards, without a trailing zero: 1250
                // gives .5 and 1205 gives .05.
                if (fraction % 10 != 0)
                    *--p = (char) ('0' + fraction % 10);
                *--p = (char) ('0' + fraction / 10);
                *--p = '.';
            }
            // Runs at least once, so 0.25 gets the leading 0 that JSON requires.
            do
            {
                *--p = (char) ('0' + n % 10);
                n /= 10;
            } while (n != 0);
            if (std::signbit(d))
                *--p = '-';
            out.append(p, buffer + sizeof buffer);
            return;
        }
    }
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, r.ptr);
}

void appendInteger(std::string& out, juce::int64 i)
{
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, i);
    out.append(buffer, r.ptr);
}
} // namespace

void appendNumbers(std::string& out, const double* values, size_t count)
{
    out.push_back('[');
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            out.push_back(',');
        appendNumber(out, values[i]);
    }
    out.push_back(']');
}

void appendString(std::string& out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plainFrom = 0;
    auto flushPlain = [&](size_t upTo) { out.append(s.data() + plainFrom, upTo - plainFrom); };
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto c = (unsigned char) s[i];
        // Runs of characters that need no escape are copied in one go.
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0xe2)
            continue;
        // The plain run before this byte must go out first; plainFrom then skips the byte, since
        // the switch writes its replacement.
        flushPlain(i);
        plainFrom = i + 1;
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                }
                // U+2028 / U+2029 (E2 80 A8 / E2 80 A9) end a line in older JavaScript.
                else if (c == 0xe2 && i + 2 < s.size() && (unsigned char) s[i + 1] == 0x80
                         && ((unsigned char) s[i + 2] == 0xa8 || (unsigned char) s[i + 2] == 0xa9))
                {
                    out += (unsigned char) s[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
                    // The loop's own increment passes the first byte of the sequence, and this
                    // passes the other two.
                    i += 2;
                    plainFrom = i + 1;
                }
                else
                    out.push_back((char) c);
        }
    }
    flushPlain(s.size());
    out.push_back('"');
}

void append(std::string& out, const juce::var& v)
{
    if (v.isBool())
        out += (bool) v ? "true" : "false";
    else if (v.isInt() || v.isInt64())
        appendInteger(out, (juce::int64) v);
    else if (v.isDouble())
        appendNumber(out, (double) v);
    else if (v.isString())
        appendString(out, v.toString().toStdString());
    else if (auto* a = v.getArray())
    {
        out.push_back('[');
        for (int i = 0; i < a->size(); ++i)
        {
            if (i > 0)
                out.push_back(',');
            append(out, a->getReference(i));
        }
        out.push_back(']');
    }
    else if (auto* o = v.getDynamicObject())
    {
        out.push_back('{');
        bool first = true;
        for (auto& p : o->getProperties())
        {
            // A method is left out together with its key, whereas in an array it becomes null and
            // later elements keep their positions. Because properties can be skipped, a flag and
            // not an index decides on the comma.
            if (p.value.isMethod())
                continue;
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, p.name.toString().toStdString());
            out.push_back(':');
            append(out, p.value);
        }
        out.push_back('}');
    }
    else
        out += "null";
}
} // namespace dorvieq::web::json
