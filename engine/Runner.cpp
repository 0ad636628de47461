#include "Runner.h"

// Placeholder until the worker lands.
Runner::Runner (Engine& e) : juce::Thread ("Corvanta downloads"), engine (&e) {}
Runner::~Runner() { stopThread (15000); }
void Runner::run() {}
