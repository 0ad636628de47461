#pragma once

namespace corvanta
{
// Whether a graphical display can be opened. Any thread; touches nothing of the framework.
bool displayAvailable();
} // namespace corvanta
