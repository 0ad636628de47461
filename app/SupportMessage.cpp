/*
 * Builds the support message: subject() makes the subject line, body() takes that line and the
 * user's text and adds a signature and product details, and mailtoAddress() joins a recipient,
 * subject and body into a mailto link.
 */
#include "SupportMessage.h"

#include "AppMessages.h"
#include "Engine.h"

namespace corvanta::support
{
juce::String subject (const juce::String& subjectArgument)
{
    // juce::String indexes characters, not bytes.
    return "[Corvanta] " + subjectArgument.substring (0, subjectLimit);
}

juce::String body (const juce::String& messageArgument, const juce::String& profileName,
                   const juce::String& profileEmail, const juce::String& subjectLine,
                   const juce::String& systemName, int cores)
{
    juce::String text;
    // Only the first messageLimit characters of the user's text are kept, then a "--" separator
    // and the profile name.
    text << messageArgument.substring (0, messageLimit) << "\n\n--\n" << profileName;
    if (profileEmail.isNotEmpty())
        text << " <" << profileEmail << ">";
    text << "\n" << appMessages::appName << " " << appVersion << " - " << systemName << " - "
         << juce::String (cores) << " cores\nSubject: " << subjectLine;
    return text;
}

bool isUsableRecipient (const juce::String& address)
{
    // Rejects any address holding a character that would end or split the mailto query when
    // inserted unescaped.
    return address.containsChar ('@') && ! address.containsAnyOf (" ?&\r\n");
}

juce::String mailtoAddress (const juce::String& recipient, const juce::String& subjectLine, const juce::String& body)
{
    // The recipient goes in as given, so it should first pass isUsableRecipient.
    return "mailto:" + recipient + "?subject=" + juce::URL::addEscapeChars (subjectLine, true, true)
           + "&body=" + juce::URL::addEscapeChars (body, true, true);
}
} // namespace corvanta::support
