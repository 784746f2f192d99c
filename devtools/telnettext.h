#pragma once

// Text side of the telnet console: the character-set choices and the
// carriage-return rendering of received text. Main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace korv
{

// Character-set choices, in list order.
enum TTelnetCharSet {
    tcs_none = 0,           // bytes shown as the system's code page (UTF-8 here)
    tcs_gbToBig5 = 1,       // code page 936 text, simplified mapped to traditional
    tcs_unicodeToGb = 2,    // UTF-16LE through code page 936
    tcs_unicodeToBig5 = 3,  // UTF-16LE through code page 950
    tcs_unicodeToCustom = 4 // UTF-16LE through "Customize_Page" (0 = system)
};
inline constexpr int kTelnetCharSetCount = 5;
// Message keys of the choices, in order.
QStringList TelnetCharSetKeys();

// Converts received bytes to display text. customPage is used by
// tcs_unicodeToCustom. A conversion that cannot be set up (unknown code
// page, missing OpenCC data) returns false with error set and text holding
// the bytes as the system's code page. Characters a code page lacks show as
// "?"; under the UTF-16 choices a last odd byte is not converted.
bool ConvertTelnetBytes(const QByteArray& bytes, int choice, int customPage, QString& text,
                        QString& error);

// Byte text of one code page (936, 950, any other number, 0 = UTF-8) to
// Unicode and back; false when iconv lacks the page.
bool DecodeCodePage(const QByteArray& bytes, int page, QString& text);
bool EncodeCodePage(const QString& text, int page, QByteArray& bytes);

// The memo's lines built from received text: every carriage return ends the
// line and opens a new empty one, a line feed right after a carriage return
// (also when the two arrive in different chunks) is skipped, other line
// feeds stay in the text.
class TTelnetLines
{
public:
    // Appends text; returns the pieces: the first continues the last line,
    // each later one starts a new line (so a window can apply the same
    // change to its memo).
    QStringList append(const QString& text);
    void clear();
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    bool m_afterCr = false;
};

// Raw bytes kept for re-rendering: emptied before a chunk is appended when
// it already holds more than 2048 bytes.
class TTelnetRawBuffer
{
public:
    static constexpr int kLimit = 2048;
    void append(const QByteArray& chunk);
    void clear() { m_bytes.clear(); }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace korv
