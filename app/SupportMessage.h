#pragma once

#include <juce_core/juce_core.h>

// The support message that the page's help form asks the host to send.
namespace corvanta::support
{
inline constexpr int subjectLimit = 120;
inline constexpr int messageLimit = 5000;

// "[Corvanta] " and the first 120 characters (code points) of the subject.
juce::String subject (const juce::String& subjectArgument);

// The first 5000 characters of the message, the signature, the product line and the subject line.
juce::String body (const juce::String& messageArgument, const juce::String& profileName,
                   const juce::String& profileEmail, const juce::String& subjectLine,
                   const juce::String& systemName, int cores);

// An address with an at sign and none of space, "?", "&", CR, LF.
bool isUsableRecipient (const juce::String& address);

// "mailto:" with the recipient unchanged and the subject and body escaped byte by byte.
juce::String mailtoAddress (const juce::String& recipient, const juce::String& subjectLine, const juce::String& body);
} // namespace corvanta::support
