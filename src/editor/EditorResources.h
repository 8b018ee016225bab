#pragma once
// What the editor's web view may load: the page and the two bridge scripts,
// all compiled into the plug-in. Nothing is read from files or the network.

#include "webview/WebBrowserComponent.h"

#include <optional>

namespace dorvieq::editor
{
using Resource = web::WebBrowserComponent::Resource;

// A resource holding its own copy of the bytes.
Resource makeResource(const void* data, size_t size, const char* mimeType);

// The resource for a request path, compared exactly as received; nothing for
// any path not in the table. Thread-safe.
std::optional<Resource> getResource(const juce::String& path);

// How many times the compressed page has been decoded in this process (the
// first request decodes it once for every editor that follows).
int pageDecodeCount() noexcept;

} // namespace dorvieq::editor
