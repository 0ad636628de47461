#pragma once

namespace corvanta
{
// Message thread, once: from now on SIGTERM asks the running application to quit, as closing
// its window does (the framework itself only handles SIGINT).
void quitOnTerminationSignal();
} // namespace corvanta
