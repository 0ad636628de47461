/*
 * Tests the corvanta::support helpers that build a support e-mail: the prefixed subject, the body
 * with its signature and system line, the recipient shape check and the percent-escaped mailto
 * address.
 */
#include "SupportMessage.h"

#include <gtest/gtest.h>

namespace support = corvanta::support;

TEST (SupportMessage, SubjectIsCutToItsFirst120CharactersBehindThePrefix)
{
    struct Case
    {
        const char* name;
        juce::String subject;
        juce::String expected;
    };
    // Ten letters repeated 13 times make 130 characters, ten more than the cut.
    const auto long130 = juce::String::repeatedString ("abcdefghij", 13);
    // Characters, not bytes: each "é" is two bytes in UTF-8.
    const auto accented130 = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 130);
    const Case cases[] = {
        { "empty", "", "[Corvanta] " },
        { "short", "Help", "[Corvanta] Help" },
        { "130 characters", long130, "[Corvanta] " + long130.substring (0, 120) },
        { "130 accented characters", accented130, "[Corvanta] " + juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 120) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto subject = support::subject (c.subject);
        EXPECT_EQ (subject, c.expected);
        // 11 is the length of "[Corvanta] ", so no subject may exceed 131 characters.
        EXPECT_LE (subject.length(), 11 + 120);
    }
}

TEST (SupportMessage, BodyPiecesInOrder)
{
    struct Case
    {
        const char* name;
        juce::String message, profileName, email;
        juce::String expected;
    };
    // The body ends with a version line carrying the OS name and core count from the last two
    // arguments, followed by the subject that was passed in.
    const juce::String tail = "\nTavimere Corvanta 1.0.0 - Linux - 8 cores\nSubject: [Corvanta] Hi";
    // A "--" line separates the message from the signature. A non-empty e-mail is appended as "
    // <address>" even when there is no name, and an empty profile leaves that line blank.
    const Case cases[] = {
        { "name and e-mail", "Line 1\nLine 2\r\nLine 3", "Ada", "ada@example.com",
          "Line 1\nLine 2\r\nLine 3\n\n--\nAda <ada@example.com>" + tail },
        { "name without e-mail", "Text", "Ada", "", "Text\n\n--\nAda" + tail },
        { "empty profile", "Text", "", "", "Text\n\n--\n" + tail },
        { "e-mail without name", "", "", "b@c", "\n\n--\n <b@c>" + tail },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (support::body (c.message, c.profileName, c.email, "[Corvanta] Hi", "Linux", 8), c.expected);
    }
}

TEST (SupportMessage, MessageIsCutTo5000Characters)
{
    // 3000 pairs of an accented character and a newline make 6000 characters; the body must keep
    // exactly the first 5000, ending on the 2500th newline, and not 5001.
    const auto message = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9") + "\n", 3000);
    const auto body = support::body (message, "", "", "[Corvanta] x", "Linux", 2);
    EXPECT_TRUE (body.startsWith (message.substring (0, 5000) + "\n\n--\n"));
    EXPECT_FALSE (body.startsWith (message.substring (0, 5001)));
}

// The address is outside text (it comes from the catalog): only the shape rule decides, and
// nothing in it is ever interpreted; it is handed on unchanged as one argument.
TEST (SupportMessage, UsableRecipients)
{
    struct Case
    {
        const char* address;
        bool usable;
    };
    // From these cases, a usable address needs an '@' and must contain no space, '?', '&', CR or
    // LF; other shell characters pass.
    const Case cases[] = {
        { "help@tavimere.example", true },
        { "", false },
        { "no-at-sign.example", false },
        { "a b@example.com", false },
        { "a?b@example.com", false },
        { "a&b@example.com", false },
        { "ab@example.com\r", false },
        { "ab@example.com\n", false },
        { "$(touch${IFS}pwned)@example.com", true },
        { "$(touch pwned)@example.com", false },
        { "`id`@example.com", true },
        { "a@b;reboot", true },
        { "a@b|cat", true },
        { "'\"@example.com", true },
        { "a@b'; touch x; '", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("address ") + c.address);
        EXPECT_EQ (support::isUsableRecipient (c.address), c.usable);
        if (c.usable)
            EXPECT_TRUE (support::mailtoAddress (c.address, "s", "b").startsWith (juce::String ("mailto:") + c.address + "?subject="));
    }
}

TEST (SupportMessage, MailtoEscapesSubjectAndBodyByteByByte)
{
    const auto address = support::mailtoAddress ("help@example.com", juce::String::fromUTF8 ("[Corvanta] Caf\xc3\xa9 (x)"),
                                                 juce::String::fromUTF8 ("a b\nc_-.~&=?%+\xc3\xa9"));
    // Each UTF-8 byte is escaped on its own, so the accented character becomes %C3%A9. Letters,
    // '-', '_', '.', '~' and parentheses stay as they are, while space, newline, brackets, &, =,
    // ?, % and + are escaped.
    EXPECT_EQ (address, "mailto:help@example.com?subject=%5BCorvanta%5D%20Caf%C3%A9%20(x)"
                        "&body=a%20b%0Ac_-.~%26%3D%3F%25%2B%C3%A9");
}
