/*
 * Program entry: the framework's macro creates App and runs it as the application.
 */
#include "App.h"

START_JUCE_APPLICATION (App)
