#include "RefusedLinks.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
std::atomic<bool> refused {false};

using LinkFunction = int (*) (const char*, const char*);
using LinkatFunction = int (*) (int, const char*, int, const char*, int);
} // namespace

RefusedLinks::RefusedLinks()
{
    refused = true;
}

RefusedLinks::~RefusedLinks()
{
    refused = false;
}

// Defined in the test program, these take the place of the C library's for everything linked into
// it (the engine included); unless refused, each hands the call on to the C library's. Any thread.
extern "C" int link (const char* from, const char* to)
{
    if (refused)
    {
        errno = EPERM;
        return -1;
    }
    static const auto next = reinterpret_cast<LinkFunction> (::dlsym (RTLD_NEXT, "link"));
    return next (from, to);
}

extern "C" int linkat (int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (refused)
    {
        errno = EPERM;
        return -1;
    }
    static const auto next = reinterpret_cast<LinkatFunction> (::dlsym (RTLD_NEXT, "linkat"));
    return next (fromFolder, from, toFolder, to, flags);
}
