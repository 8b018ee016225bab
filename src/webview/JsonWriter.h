#pragma once
// A fast JSON writer for juce::var payloads. The analyzer sends two arrays
// of 240 doubles thirty times a second; JUCE's JSON formatter spends most
// of the editor's message-thread time printing digits, so numbers here get
// the shortest text that reads back as the same double (std::to_chars's).

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace dorvieq::web::json
{
// Appends v as JSON. Non-finite numbers and void become null; methods and
// binary data, which JSON cannot carry, become null too.
void append(std::string& out, const juce::var& v);

// Appends values as a JSON array of numbers, exactly as append() writes an
// array of double vars (without building one).
void appendNumbers(std::string& out, const double* values, size_t count);

// Appends s as a JSON string literal (also a valid JavaScript string
// literal: U+2028 and U+2029 are escaped as well).
void appendString(std::string& out, std::string_view utf8);

inline std::string toString(const juce::var& v)
{
    std::string s;
    append(s, v);
    return s;
}
} // namespace dorvieq::web::json
