// corvanta-sign: writes the development-key signature of a file (a test catalog) beside it.
//   corvanta-sign FILE [-o SIGNATURE]   signature to SIGNATURE, or FILE with its extension replaced by ".sig"
//   corvanta-sign --public-key          prints the development public key (64 hex digits)
#include "DevKey.h"
#include "SignedDocument.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace
{
int usage()
{
    std::fputs ("usage: corvanta-sign FILE [-o SIGNATURE]\n       corvanta-sign --public-key\n", stderr);
    return 2;
}

bool readFile (const std::filesystem::path& path, std::string& out)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    out.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}

// Through a temporary file and a rename, so a reader never sees half a signature.
bool writeFile (const std::filesystem::path& path, const std::string& text)
{
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        if (! (out << text) || ! out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename (temporary, path, error);
    if (error)
        std::filesystem::remove (temporary, error);
    return ! error;
}
} // namespace

int main (int argc, char** argv)
{
    uint8_t seed[32], secretKey[64], publicKey[32];
    if (! corvanta::fromHex (testsupport::devSeedHex, seed, sizeof (seed)))
        return 1;
    corvanta::makeKeyPair (seed, secretKey, publicKey);

    if (argc == 2 && std::string (argv[1]) == "--public-key")
    {
        std::printf ("%s\n", corvanta::toHex (publicKey, sizeof (publicKey)).c_str());
        return 0;
    }

    std::filesystem::path input, output;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "-o" && i + 1 < argc && output.empty())
            output = argv[++i];
        else if (! argument.empty() && argument[0] != '-' && input.empty())
            input = argument;
        else
            return usage();
    }
    if (input.empty())
        return usage();
    if (output.empty())
        output = std::filesystem::path (input).replace_extension (".sig");
    if (output == input)
    {
        std::fputs ("corvanta-sign: the signature would replace the file it signs\n", stderr);
        return 1;
    }

    std::string document;
    if (! readFile (input, document))
    {
        std::fprintf (stderr, "corvanta-sign: cannot read %s\n", input.c_str());
        return 1;
    }
    if (! writeFile (output, corvanta::signDocument (document, secretKey)))
    {
        std::fprintf (stderr, "corvanta-sign: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
