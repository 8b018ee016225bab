/*
 * Serves the editor's web view from data compiled into the program. The preprocessor picks the
 * page module, a fallback module or the small built-in page, and getResource matches a request
 * path against that choice. The page is unpacked on its first request into one process-wide block;
 * every answer is then a separate copy, so a caller may keep or change its bytes freely.
 */
#include "editor/EditorResources.h"

#include <atomic>
#include <cstring>

#if __has_include("BinaryData.h") && DORVIEQ_HAVE_PAGE
#include "BinaryData.h"
// The script lookups in getResource read from this namespace; with neither header found it stays
// undefined and those lookups drop out.
#define DORVIEQ_PAGE_NAMESPACE BinaryData
#elif __has_include("EditorFallbackData.h")
#include "EditorFallbackData.h"
#define DORVIEQ_PAGE_NAMESPACE EditorFallbackData
#define DORVIEQ_BUILTIN_PAGE 1
#endif
#ifndef DORVIEQ_PAGE_NAMESPACE
#define DORVIEQ_BUILTIN_PAGE 1
#endif

namespace dorvieq::editor
{
namespace
{
std::atomic<int> decodeCount { 0 };

#if DORVIEQ_BUILTIN_PAGE
// Shown when the build has no page module: enough to see that the bridge works.
constexpr const char* kBuiltinPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>QUIREN EQ</title>
<style>body{background:#15171c;color:#e8e8ea;font:14px sans-serif;margin:40px}</style></head>
<body><h1>QUIREN EQ</h1><p id="v"></p>
<script type="module">
import * as Juce from "./juce-frontend.js";
const v = window.__JUCE__.initialisationData.pluginVersion;
document.getElementById("v").textContent = "Version " + (Array.isArray(v) ? v[0] : "");
window.quirenPageReady = true;
</script></body></html>
)html";
#endif

const juce::MemoryBlock& decodedPage()
{
    // Function-local static: thread-safe, decoded once per process, shared by
    // every editor and kept until the plug-in is unloaded.
    static const juce::MemoryBlock page = []
    {
        juce::MemoryBlock block;
        // Counted inside the initialiser, so it stays 0 until the page is first requested, and the
        // built-in page counts too.
        decodeCount.fetch_add(1);
#if DORVIEQ_BUILTIN_PAGE
        block.append(kBuiltinPage, std::strlen(kBuiltinPage));
#else
        auto* compressed =
            new juce::MemoryInputStream(BinaryData::index_html_z, (size_t) BinaryData::index_html_zSize, false);
        // The decompressor owns and deletes the source stream, which reads the embedded bytes in
        // place. The data must be in zlib format, not gzip.
        juce::GZIPDecompressorInputStream unzip(compressed, true, juce::GZIPDecompressorInputStream::zlibFormat);
        juce::MemoryOutputStream out(block, false);
        out.writeFromInputStream(unzip, -1);
#endif
        return block;
    }();
    return page;
}
} // namespace

Resource makeResource(const void* data, size_t size, const char* mimeType)
{
    Resource r;
    r.data.resize(size);
    // An empty resource may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(r.data.data(), data, size);
    r.mimeType = mimeType;
    return r;
}

std::optional<Resource> getResource(const juce::String& path)
{
    if (path == "/" || path == "/index.html")
    {
        const auto& page = decodedPage();
        return makeResource(page.getData(), page.getSize(), "text/html");
    }
#ifdef DORVIEQ_PAGE_NAMESPACE
    if (path == "/juce-frontend.js")
        return makeResource(DORVIEQ_PAGE_NAMESPACE::jucefrontend_js,
                            (size_t) DORVIEQ_PAGE_NAMESPACE::jucefrontend_jsSize, "text/javascript");
    if (path == "/check_native_interop.js")
        return makeResource(DORVIEQ_PAGE_NAMESPACE::check_native_interop_js,
                            (size_t) DORVIEQ_PAGE_NAMESPACE::check_native_interop_jsSize, "text/javascript");
#endif
    return std::nullopt;
}

int pageDecodeCount() noexcept { return decodeCount.load(); }

} // namespace dorvieq::editor
