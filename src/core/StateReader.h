#pragma once
// A strict reader for the XML text of a saved state block.
//
// The framework's XML parser recovers from damage (a mismatched or truncated
// end tag, an unquoted attribute, a repeated attribute) and keeps whatever it
// made of it, so a damaged block could silently change parameters. This
// reader accepts only well-formed XML 1.0 (without a document type
// declaration, which a state never has) and refuses everything else whole.
//
// It keeps only what a state is made of: the root element with its "version"
// attribute and the root's child elements with their "id" and "value"
// attributes. Everything else is checked for well-formedness and skipped, so
// the cost of a block stays linear in its size however many attributes or
// elements a hostile block carries (the framework's attribute and value-tree
// containers are quadratic in the attributes of one element).

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace dorvieq::state
{
// Deepest element nesting accepted; a state nests two levels.
constexpr int kMaxStateNesting = 64;

// The largest block accepted: a state of every parameter is about 30 kB, so
// anything near this is damage or another plug-in's data.
constexpr int kMaxStateBytes = 4 << 20;

bool isValidUtf8(const unsigned char* s, size_t n) noexcept;

// Null unless text[0..n) is a well-formed document of valid UTF-8.
std::unique_ptr<juce::XmlElement> readStateXml(const char* text, size_t n);

// The XML of a saved block. Null for anything that is not a well-formed
// block: wrong magic, zero or negative length, more than kMaxStateBytes,
// invalid UTF-8, a document type
// declaration, nesting deeper than a state could be, or text that is not
// well-formed XML. A length beyond the block reads only the bytes present;
// the text ends at the first zero byte.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int size);
} // namespace dorvieq::state
