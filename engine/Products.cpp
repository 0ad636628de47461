/*
 * Holds the built-in product table, the display order of its codes and a code-to-category lookup.
 * Checked entry by entry, the three arrays name the same 18 codes, each exactly once. Nothing ties
 * them together at compile time, so adding a product means editing all three lists and each
 * array's declared size.
 */
#include "Products.h"

namespace corvanta
{
// Each row gives id, display name, code and image file in ProductInfo's field order; the image
// file name is spelled out because it does not always follow the display name.
const std::array<ProductInfo, 18> products { {
    { "QVantrel", "Q-Vantrel", "Qv4t", "Q-Vantrel.jpg" },
    { "QSorbelline", "Q-Sorbelline", "Qs71", "Q-Sorbelline.jpg" },
    { "QHarvick", "Q-Harvick", "Qh58", "Q-Harvick.jpg" },
    { "QTolvane", "Q-Tolvane", "Qt66", "Q-Tolvane.jpg" },
    { "QBrindel", "Q-Brindel", "Qd87", "Q-Brindel.jpg" },
    { "QOsmira", "Q-Osmira", "QOsm", "Q-Osmira.jpg" },
    { "QCarrow", "Q-Carrow Tube Compressor", "Qcrw", "Q-Carrow-Tube-Compressor.jpg" },
    { "QMerrin", "Q-Merrin Channel", "QMer", "Q-Merrin-Channel.jpg" },
    { "QPellora", "Q-Pellora", "Qp35", "Q-Pellora.jpg" },
    { "QWistern", "Q-Wistern", "Qw19", "Q-Wistern.jpg" },
    { "QYelmid", "Q-Yelmid", "Qy48", "Q-Yelmid.jpg" },
    { "QOrnvale", "Q-Ornvale", "Qo62", "Q-Ornvale.jpg" },
    { "QTamsett", "Q-Tamsett", "Qm27", "Q-Tamsett.jpg" },
    { "QKestrum", "Q-Kestrum", "Qk90", "Q-Kestrum.jpg" },
    { "Gavelmark", "Gavelmark", "GvMk", "Gavelmark.jpg" },
    { "Gavelsong", "Gavelsong", "GvSg", "Gavelsong-Simple.jpg" },
    { "Velsprit", "Vel-Sprit", "VlSp", "Vel-Sprit.jpg" },
    { "BrannokEQ", "BRANNOK EQ", "QBrn", "Brannok-EQ.jpg" },
} };

// A walk over this array reaches every product in the table once, in the order shown to the user
// rather than the table's order.
const std::array<const char*, 18> order { {
    "QMer", "Qcrw", "QOsm", "GvSg", "GvMk", "Qs71", "Qt66", "Qd87", "Qo62",
    "Qh58", "QBrn", "VlSp", "Qv4t", "Qy48", "Qk90", "Qm27", "Qp35", "Qw19",
} };

juce::String categoryOf (const juce::String& code)
{
    // A function-local static, so it is built on the first call, and C++ makes that first build
    // thread-safe; rows follow the display order and are searched linearly.
    static const std::array<std::pair<const char*, const char*>, 18> table { {
        { "QMer", "Analog channel strip" },
        { "Qcrw", "Tube dynamics and compression" },
        { "QOsm", "Harmonic saturation" },
        { "GvSg", "Vocal production suite" },
        { "GvMk", "Precision clipping" },
        { "Qs71", "Reverb, space and dimension" },
        { "Qt66", "Hybrid stereo delay" },
        { "Qd87", "Six-band dynamic equalizer" },
        { "Qo62", "Four-band dynamics and expansion" },
        { "Qh58", "Upward and downward dynamics" },
        { "QBrn", "Passive analog equalizer" },
        { "VlSp", "Midrange enhancement" },
        { "Qv4t", "Mix-bus colour" },
        { "Qy48", "Five-band harmonic enhancement" },
        { "Qk90", "Four-track tape processing" },
        { "Qm27", "Stereo magnetic tape processing" },
        { "Qp35", "Loudness and true-peak metering" },
        { "Qw19", "Stereo analog metering" },
    } };
    // juce::String's == is case-sensitive: "QMer" finds its row and "qmer" falls through.
    for (const auto& [c, category] : table)
        if (code == c)
            return category;
    // An empty or unknown code yields an empty juce::String.
    return {};
}
} // namespace corvanta
