// Fuzz target: the saved-state reader. Any bytes, as a whole block and as
// bare XML text. Whatever is accepted must have the shape the reader
// promises and must read back the same after the framework writes it out.
#include <cstdint>
#include <cstdlib>

#include "core/StateReader.h"

namespace
{
void check(const juce::XmlElement* xml)
{
    if (xml == nullptr)
        return;
    if (xml->getTagName().isEmpty() || xml->getNumAttributes() > 1)
        std::abort();
    for (auto* c : xml->getChildIterator())
        if (c->getNumAttributes() > 2 || c->getNumChildElements() != 0)
            std::abort();
    const auto text = xml->toString(juce::XmlElement::TextFormat().singleLine());
    const auto utf8 = text.toStdString();
    auto again = dorvieq::state::readStateXml(utf8.data(), utf8.size());
    if (again == nullptr || !again->isEquivalentTo(xml, false))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t) 1 << 24)
        return 0;
    const auto block = dorvieq::state::parseStateBlock(data, (int) size);
    check(block.get());
    const auto text = dorvieq::state::readStateXml(reinterpret_cast<const char*>(data), size);
    check(text.get());
    return 0;
}
