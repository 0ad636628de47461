#include "Engine.h"

// Placeholder until uninstall lands.
bool Engine::uninstall (const ProductInfo&, bool) { return false; }
