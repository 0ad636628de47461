/*
 * Checks that Page::resourceProvider maps request paths to the embedded page files, and that the
 * generated CorvantaUI table matches the page folder on disk. Path cases resolve a path to a table
 * file, then compare the served bytes and MIME type with that file read from the source tree.
 * Table cases pin the entries' order, identifiers and lookup hashes, how getNamedResource treats
 * misses and colliding names, and the zero that follows each entry's bytes.
 */
#include "CorvantaUI.h"
#include "Page.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
juce::File pageFolder()
{
    // Reads page files from the source tree named by CORVANTA_SOURCE_DIR, so served bytes are
    // compared with the files themselves rather than with another copy.
    return juce::File (CORVANTA_SOURCE_DIR).getChildFile ("page");
}

// The page file on disk for a table file name.
juce::File sourceOf (const juce::String& fileName)
{
    // Table names are flat, but PNGs sit in img/ on disk and every other file sits at the page
    // root, so "QMER.png" resolves to page/img/QMER.png.
    return fileName.endsWith (".png") ? pageFolder().getChildFile ("img").getChildFile (fileName)
                                      : pageFolder().getChildFile (fileName);
}

juce::MemoryBlock bytesOf (const corvanta::WebView::Resource& resource)
{
    // Copies the served bytes into a MemoryBlock so that == compares contents with the block
    // loaded from disk.
    return { resource.data.data(), resource.data.size() };
}

int hashOf (const char* name)
{
    // Multiplies by 31 and adds each character with unsigned wrap-around, then reinterprets the
    // result as int, so large hashes come out negative, as the expected value for app_js does.
    unsigned int hash = 0;
    for (const char* c = name; *c != 0; ++c)
        hash = 31 * hash + (unsigned int) *c;
    return (int) hash;
}
} // namespace

TEST (ResourceProvider, MapsPathsToFilesAndTypes)
{
    struct Case
    {
        const char* path;
        const char* file; // nullptr: not found
        const char* mime;
    };
    // Per these cases, the file is taken from the last path segment after cutting at '?' or '#'.
    // Matching is case-sensitive and '..' is not resolved, so "/a/b/QMER.png" and
    // "/img/QMER.png/../app.js" both resolve. "/" alone means index.html, while "" and "/?v=1"
    // give nothing.
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "", nullptr, nullptr },
        { "/?v=1", nullptr, nullptr },
        { "/index.html", "index.html", "text/html" },
        { "/img/QMER.png", "QMER.png", "image/png" },
        { "/a/b/QMER.png", "QMER.png", "image/png" },
        { "/x/y/app.js?v=3", "app.js", "text/javascript" },
        { "//app.css", "app.css", "text/css" },
        { "/logo.svg", "logo.svg", "image/svg+xml" },
        { "/app.js?", "app.js", "text/javascript" },
        { "/INDEX.HTML", nullptr, nullptr },
        { "/img/qmer.png", nullptr, nullptr },
        { "/img/", nullptr, nullptr },
        { "/missing.png", nullptr, nullptr },
        { "/missing.js", nullptr, nullptr },
        { "/index_html", nullptr, nullptr },
        { "/app.js/", nullptr, nullptr },
        { "/img/QMER.png/../app.js", "app.js", "text/javascript" },
        // A fragment ends the file name as a query does, whichever comes first.
        { "/app.js#x", "app.js", "text/javascript" },
        { "/img/QMER.png#x", "QMER.png", "image/png" },
        { "/app.css?v=1#x", "app.css", "text/css" },
        { "/app.css#x?v=1", "app.css", "text/css" },
        { "/app.js#", "app.js", "text/javascript" },
        { "/#x", nullptr, nullptr },
        { "/#/app.js", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("path \"") + c.path + "\"");
        const auto resource = Page::resourceProvider (c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mime);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (sourceOf (c.file).loadFileAsData (onDisk));
        EXPECT_TRUE (bytesOf (*resource) == onDisk) << "served bytes differ from " << c.file;
    }
}

// Every file of the table is served whole, with its type, and matches the page file on disk:
// a table built from stale files fails here.
TEST (ResourceProvider, ServesEveryPageFileAsItIsOnDisk)
{
    // 22 is also the length of expectedOrder in the next test, which indexes that array with this
    // same loop bound.
    ASSERT_EQ (CorvantaUI::namedResourceListSize, 22);
    for (int i = 0; i < CorvantaUI::namedResourceListSize; ++i)
    {
        const juce::String fileName (CorvantaUI::originalFilenames[i]);
        SCOPED_TRACE (fileName);
        const auto resource = Page::resourceProvider ("/" + fileName);
        ASSERT_TRUE (resource.has_value());
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (sourceOf (fileName).loadFileAsData (onDisk));
        EXPECT_TRUE (bytesOf (*resource) == onDisk);
        // Only the text after the last dot counts; anything other than html, js, css or svg is
        // expected to be image/png.
        const auto extension = fileName.fromLastOccurrenceOf (".", false, false);
        const char* expected = extension == "html" ? "text/html"
                               : extension == "js" ? "text/javascript"
                               : extension == "css" ? "text/css"
                               : extension == "svg" ? "image/svg+xml"
                                                    : "image/png";
        EXPECT_EQ (resource->mimeType, expected);
    }
}

TEST (ResourceTable, OrderIdentifiersAndHashes)
{
    const char* expectedOrder[] = { "index.html", "app.js", "app.css", "QV4T.png", "QW19.png", "QP35.png",
                                    "QY48.png", "QH58.png", "QM27.png", "QT66.png", "QO62.png", "QK90.png",
                                    "QS71.png", "QD87.png", "QOSM.png", "QCRW.png", "QMER.png", "QBRN.png",
                                    "GVMK.png", "GVSG.png", "VLSP.png", "logo.svg" };
    std::set<int> hashes;
    for (int i = 0; i < CorvantaUI::namedResourceListSize; ++i)
    {
        const juce::String file (CorvantaUI::originalFilenames[i]);
        const juce::String id (CorvantaUI::namedResourceList[i]);
        SCOPED_TRACE (file);
        EXPECT_EQ (file, expectedOrder[i]);
        EXPECT_EQ (id, file.replaceCharacter ('.', '_'));
        // set::insert reports false in .second for a repeated value, so two identifiers sharing a
        // hash fail here.
        EXPECT_TRUE (hashes.insert (hashOf (CorvantaUI::namedResourceList[i])).second) << "hash collision";
        EXPECT_EQ (juce::String (CorvantaUI::getNamedResourceOriginalFilename (CorvantaUI::namedResourceList[i])), file);
    }
    // Fixed values pin hashOf to one exact function, which the index_htnM collision case below
    // also depends on.
    EXPECT_EQ (hashOf ("index_html"), 746801912);
    EXPECT_EQ (hashOf ("app_js"), -1411074009);
}

TEST (ResourceTable, LookupRules)
{
    struct Case
    {
        const char* name;
        const char* sameAs; // identifier whose bytes are expected, nullptr for none
    };
    // A miss must give a null pointer and size 0. In the index_htnM case the name is not compared
    // after hashing: 31·'m'+'l' = 31·109+108 = 3487 = 31·110+77 = 31·'n'+'M'.
    const Case cases[] = {
        { nullptr, nullptr },
        { "", nullptr },
        { "index.html", nullptr },
        { "INDEX_HTML", nullptr },
        { "LOGO_SVG", nullptr },
        { "index_html", "index_html" },
        { "logo_svg", "logo_svg" },
        // Same hash as index_html ("ml" becomes "nM"): the hash alone selects the entry.
        { "index_htnM", "index_html" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name == nullptr ? "null" : c.name);
        // Starting at -1 shows that a miss writes 0 rather than leaving size untouched.
        int size = -1;
        const auto* bytes = CorvantaUI::getNamedResource (c.name, size);
        if (c.sameAs == nullptr)
        {
            EXPECT_EQ (bytes, nullptr);
            EXPECT_EQ (size, 0);
            continue;
        }
        int expectedSize = 0;
        // Pointer equality: a colliding name must return the very same storage as the real
        // identifier.
        EXPECT_EQ (bytes, CorvantaUI::getNamedResource (c.sameAs, expectedSize));
        EXPECT_EQ (size, expectedSize);
        EXPECT_GT (size, 0);
    }
    EXPECT_EQ (juce::String (CorvantaUI::getNamedResourceOriginalFilename ("logo_svg")), "logo.svg");
    // Lookup by original file name accepts identifiers only; the dotted file name is refused.
    EXPECT_EQ (CorvantaUI::getNamedResourceOriginalFilename ("logo.svg"), nullptr);
}

TEST (ResourceTable, EachFileEndsWithAZeroOutsideItsSize)
{
    for (int i = 0; i < CorvantaUI::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (CorvantaUI::originalFilenames[i]);
        int size = 0;
        const auto* bytes = CorvantaUI::getNamedResource (CorvantaUI::namedResourceList[i], size);
        ASSERT_NE (bytes, nullptr);
        // Reads one byte past the reported size, which must be 0. The next check shows that size
        // is exactly the file length, so this zero is not counted in it.
        EXPECT_EQ (bytes[size], 0);
        EXPECT_EQ ((juce::int64) size, sourceOf (CorvantaUI::originalFilenames[i]).getSize());
    }
}
