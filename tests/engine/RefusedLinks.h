#pragma once

// While it lives, every hard link this process asks for is refused the way a file system without
// hard links refuses it (EPERM), as on a data folder on FAT, exFAT or some network shares. Other
// calls go to the system as usual. One at a time.
class RefusedLinks
{
public:
    RefusedLinks();
    ~RefusedLinks();
    RefusedLinks (const RefusedLinks&) = delete;
    RefusedLinks& operator= (const RefusedLinks&) = delete;
};
