/*
 * Converts received telnet bytes into display text by running them through code pages with iconv
 * and, for one choice, OpenCC, then splits the text into lines at carriage returns.
 * ConvertTelnetBytes picks the path from the choice; DecodeCodePage and EncodeCodePage wrap
 * runIconv with a charset name from pageName. TTelnetLines keeps the memo's lines and a
 * carriage-return flag across chunks, and TTelnetRawBuffer keeps recent raw bytes so they can be
 * converted again.
 */
#include "devtools/telnettext.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>
#include <opencc.h>

#include <memory>
#include <mutex>

namespace korv
{

namespace
{

QByteArray pageName(int page)
{
    // 0 and 65001 both mean UTF-8; any other number becomes "CP<n>", e.g. 936 becomes "CP936",
    // which iconv_open may reject.
    if (page == 0 || page == 65001)
        return "UTF-8";
    return "CP" + QByteArray::number(page);
}

// iconv from one charset to another; unconvertible input becomes '?'.
bool runIconv(const QByteArray& from, const QByteArray& to, const QByteArray& in, QByteArray& out)
{
    iconv_t cd = iconv_open(to.constData(), from.constData());
    if (cd == iconv_t(-1))
        return false;
    out.clear();
    char* src = const_cast<char*>(in.constData());
    size_t left = size_t(in.size());
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // Output converted before an error is kept.
        out.append(buf, int(dst - buf));
        if (r == size_t(-1)) {
            // E2BIG only means the 1024-byte buffer is full; the loop goes round with an empty
            // buffer from where conversion stopped.
            if (errno == E2BIG)
                continue;
            // The trailing bytes of an unfinished sequence are dropped.
            if (errno == EINVAL) // incomplete sequence at the end
                break;
            // EILSEQ: one byte in the source that the target cannot take.
            out.append('?');
            ++src;
            --left;
            // Skipping continuation bytes (10xxxxxx) makes a bad three-byte UTF-8 character give
            // one "?" rather than three.
            if (from == "UTF-8") { // skip the rest of that character
                while (left > 0 && (uchar(*src) & 0xC0) == 0x80) {
                    ++src;
                    --left;
                }
            }
        }
    }
    char* dst = buf;
    size_t room = sizeof buf;
    // Null input writes any closing shift sequence the target needs.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buf, int(dst - buf));
    iconv_close(cd);
    return true;
}

// Simplified to traditional Chinese (OpenCC s2t); thread-safe lazy set-up.
bool toTraditional(const QString& in, QString& out, QString& error)
{
    static std::once_flag once;
    static opencc_t od = opencc_t(-1);
    static std::mutex lock;
    // Opened once for all threads. If opening fails, od stays -1 and every later call reports
    // opencc_error.
    std::call_once(once, [] { od = opencc_open(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD); });
    if (od == opencc_t(-1)) {
        error = QString::fromUtf8(opencc_error());
        return false;
    }
    const QByteArray utf8 = in.toUtf8();
    // The one handle is shared, so conversions run one at a time.
    std::lock_guard<std::mutex> g(lock);
    char* result = opencc_convert_utf8(od, utf8.constData(), size_t(utf8.size()));
    if (!result) {
        error = QString::fromUtf8(opencc_error());
        return false;
    }
    out = QString::fromUtf8(result);
    opencc_convert_utf8_free(result);
    return true;
}

} // namespace

QStringList TelnetCharSetKeys()
{
    // Order matches the TTelnetCharSet values 0 to 4.
    return {QStringLiteral("cfg_TelnetCHPRC"), QStringLiteral("cfg_TelnetCHROC"),
            QStringLiteral("cfg_Unicodetobg"), QStringLiteral("cfg_Unicodetobig5"),
            QStringLiteral("cfg_Unicodetocust")};
}

bool DecodeCodePage(const QByteArray& bytes, int page, QString& text)
{
    QByteArray utf8;
    if (!runIconv(pageName(page), "UTF-8", bytes, utf8))
        return false;
    text = QString::fromUtf8(utf8);
    return true;
}

bool EncodeCodePage(const QString& text, int page, QByteArray& bytes)
{
    return runIconv("UTF-8", pageName(page), text.toUtf8(), bytes);
}

bool ConvertTelnetBytes(const QByteArray& bytes, int choice, int customPage, QString& text,
                        QString& error)
{
    error.clear();
    const QString plain = QString::fromUtf8(bytes);
    int page = 0;
    switch (choice) {
    case tcs_gbToBig5: {
        QString gb;
        if (!DecodeCodePage(bytes, 936, gb)) {
            error = QStringLiteral("code page 936 is not available");
            text = plain;
            return false;
        }
        if (!toTraditional(gb, text, error)) {
            text = gb;
            return false;
        }
        // Through code page 950, so what Big5 lacks shows as "?".
        QByteArray big5;
        // If code page 950 cannot be used, the traditional text is kept and the call still
        // succeeds.
        if (EncodeCodePage(text, 950, big5))
            DecodeCodePage(big5, 950, text);
        return true;
    }
    case tcs_unicodeToGb:
        page = 936;
        break;
    case tcs_unicodeToBig5:
        page = 950;
        break;
    case tcs_unicodeToCustom:
        page = customPage;
        break;
    default:
        text = plain;
        return true;
    }
    // An odd byte count drops the last byte: 5 bytes give 2 UTF-16 units.
    const qsizetype chars = bytes.size() / 2;
    const QString wide =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), chars);
    QByteArray encoded;
    // Encoding and then decoding through the page turns characters it lacks into "?".
    if (!EncodeCodePage(wide, page, encoded) || !DecodeCodePage(encoded, page, text)) {
        error = QStringLiteral("code page %1 is not available").arg(page);
        text = plain;
        return false;
    }
    return true;
}

QStringList TTelnetLines::append(const QString& text)
{
    // Seeds one empty line so that last() exists.
    if (m_lines.isEmpty())
        m_lines << QString();
    QStringList pieces{QString()};
    for (const QChar c : text) {
        // Example: "ab\r" and then "\ncd" in two calls return ["ab", ""] and then ["cd"], leaving
        // the lines ending "ab", "cd"; the flag carries the skip across calls.
        if (c == u'\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = false;
        if (c == u'\r') {
            m_lines << QString();
            pieces << QString();
            m_afterCr = true;
            continue;
        }
        m_lines.last() += c;
        pieces.last() += c;
    }
    return pieces;
}

void TTelnetLines::clear()
{
    m_lines.clear();
    m_afterCr = false;
}

void TTelnetRawBuffer::append(const QByteArray& chunk)
{
    // The check comes before the append, so the buffer can exceed kLimit: 2000 bytes plus a
    // 1000-byte chunk keeps 3000, and the next append empties it first.
    if (m_bytes.size() > kLimit)
        m_bytes.clear();
    m_bytes.append(chunk);
}

} // namespace korv
