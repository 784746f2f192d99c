// The console's text side: carriage-return rendering, the raw buffer limit
// and the character-set choices.

#include "devtools/telnettext.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

TEST(TelnetLines, CarriageReturnsOpenLinesAndSwallowTheirLineFeed)
{
    // A CR ends the current line and opens a new empty one, and an LF right after the CR is
    // dropped. append returns the pieces added by this chunk: "ef" completes "cd", and "" is the
    // line opened by the trailing CR.
    TTelnetLines lines;
    lines.append(QStringLiteral("ab\r\ncd"));
    const QStringList pieces = lines.append(QStringLiteral("ef\r"));
    EXPECT_EQ(lines.lines(), QStringList({"ab", "cdef", ""}));
    EXPECT_EQ(pieces, QStringList({"ef", ""}));
}

TEST(TelnetLines, LineFeedsElsewhereStayAndSplitPairsAreJoined)
{
    struct Case {
        QStringList chunks;
        QStringList lines;
    } cases[] = {
        {{"a\nb"}, {"a\nb"}},           {{"a\r", "\nb"}, {"a", "b"}}, // CR LF split over two chunks
        {{"a\r\r\nb"}, {"a", "", "b"}}, {{"a\r\n\nb"}, {"a", "\nb"}}, {{""}, {""}},
    };
    // A lone LF stays inside the line text. An LF at the start of the next chunk still pairs with
    // a CR at the end of the previous one. Only the first LF after a CR is swallowed.
    for (const Case& c : cases) {
        TTelnetLines lines;
        for (const QString& chunk : c.chunks)
            lines.append(chunk);
        EXPECT_EQ(lines.lines(), c.lines) << c.chunks.join('|').toStdString();
    }
}

TEST(TelnetRawBuffer, EmptiedOnlyWhenOverTheLimitBeforeAnAppend)
{
    // The buffer is emptied before an append only if it already holds more than 2048 bytes. At
    // 2048 the next byte is kept; at 2049 the buffer restarts with the new data.
    TTelnetRawBuffer raw;
    raw.append(QByteArray(2048, 'a'));
    raw.append("b"); // 2048 is not over the limit
    EXPECT_EQ(raw.bytes().size(), 2049);
    raw.append("cd");
    EXPECT_EQ(raw.bytes(), "cd");
}

// Gives the raw UTF-16 code units of s in host byte order, two bytes per unit.
QByteArray utf16le(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

TEST(TelnetCharSet, EachChoiceConverts)
{
    QByteArray gbk;
    // The GBK input is produced through code page 936, so the GB-to-Big5 case starts from real
    // bytes.
    ASSERT_TRUE(EncodeCodePage(QStringLiteral("设备连接"), 936, gbk));
    struct Case {
        QByteArray bytes;
        int choice;
        int custom;
        QString text;
    } cases[] = {
        {QStringLiteral("设备 ok").toUtf8(), tcs_none, 0, QStringLiteral("设备 ok")},
        {gbk, tcs_gbToBig5, 0, QStringLiteral("設備連接")},
        {utf16le(QStringLiteral("设备")), tcs_unicodeToGb, 0, QStringLiteral("设备")},
        // 设 and 备 are not in Big5: they become "?", 連 is.
        {utf16le(QStringLiteral("设連")), tcs_unicodeToBig5, 0, QStringLiteral("?連")},
        {utf16le(QStringLiteral("ab")) + "c", tcs_unicodeToGb, 0, QStringLiteral("ab")},
        {utf16le(QStringLiteral("é设")), tcs_unicodeToCustom, 0, QStringLiteral("é设")},
        {utf16le(QStringLiteral("é设")), tcs_unicodeToCustom, 1252, QStringLiteral("é?")},
    };
    // The Unicode choices read the bytes as UTF-16 and drop an odd final byte, as the "abc" case
    // shows. Custom page 0 keeps every character, while page 1252 turns the one it lacks into "?".
    for (const Case& c : cases) {
        QString text, error;
        EXPECT_TRUE(ConvertTelnetBytes(c.bytes, c.choice, c.custom, text, error))
            << c.choice << " " << error.toStdString();
        EXPECT_EQ(text, c.text) << c.choice;
    }
}

TEST(TelnetCharSet, UnknownCustomPageIsAnError)
{
    QString text, error;
    // On an unknown page the conversion fails and sets an error text, and text is left holding the
    // input bytes.
    EXPECT_FALSE(ConvertTelnetBytes("ab", tcs_unicodeToCustom, 12345, text, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(text, "ab");
    // The key list has one entry per character-set choice.
    EXPECT_EQ(TelnetCharSetKeys().size(), kTelnetCharSetCount);
}

} // namespace
