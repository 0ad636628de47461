/*
 * Serves the page's files from resources compiled into the program. Files are matched by name
 * only, and each gets a content type from its extension.
 */
#include "Page.h"

#include "CorvantaUI.h"

namespace
{
juce::String mimeTypeOf (const juce::String& fileName)
{
    const auto dot = fileName.lastIndexOfChar ('.');
    // With no dot, the whole name is the extension; e.g. app.JS gives js.
    const auto extension = (dot < 0 ? fileName : fileName.substring (dot + 1)).toLowerCase();
    if (extension == "html")
        return "text/html";
    if (extension == "js")
        return "text/javascript";
    if (extension == "css")
        return "text/css";
    if (extension == "svg")
        return "image/svg+xml";
    // Any other extension, or none, is served as PNG.
    return "image/png";
}
} // namespace

std::optional<corvanta::WebView::Resource> Page::resourceProvider (const juce::String& path)
{
    juce::String name;
    // Example: "/assets/app.js?v=2" becomes "app.js", while "/" maps to index.html.
    if (path == "/")
    {
        name = "index.html";
    }
    else
    {
        // A query and a fragment name no file: the address ends before the first of them.
        name = path.trimCharactersAtStart ("/").initialSectionNotContaining ("?#");
    }

    // Folders are ignored: only the last segment names the file.
    const auto fileName = name.substring (name.lastIndexOfChar ('/') + 1);

    // A linear search in which the first entry with a matching original file name wins; two
    // embedded files with one name cannot both be reached.
    for (int i = 0; i < CorvantaUI::namedResourceListSize; ++i)
    {
        if (fileName != CorvantaUI::originalFilenames[i])
            continue;

        int size = 0;
        const auto* bytes = CorvantaUI::getNamedResource (CorvantaUI::namedResourceList[i], size);
        // A matching resource that is empty or unreadable yields nothing (a 404) rather than an
        // empty body.
        if (bytes == nullptr || size <= 0)
            return std::nullopt;

        corvanta::WebView::Resource resource;
        const auto* first = reinterpret_cast<const std::byte*> (bytes);
        resource.data.assign (first, first + size);
        resource.mimeType = mimeTypeOf (fileName);
        return resource;
    }
    return std::nullopt;
}
