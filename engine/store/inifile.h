#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace korv
{

// The in-memory INI object: sections of key=value lines, UTF-8 text.
// Section and key names compare without regard to case; sections and keys
// keep the order in which they were read or added; comment lines (";" or
// "#") are kept in place. Changes are made in memory; updateFile() rewrites
// the whole file at once, atomically.
//
// Loading never fails: a missing or unreadable file is an empty object, and
// a damaged file keeps what can be read of it (CRLF or LF line ends, a
// missing last newline and a UTF-8 byte order mark are accepted; for a
// duplicate key the first value wins, a repeated section continues the
// first one; lines holding NUL, key lines before the first section and
// "[" lines that are no section header are dropped). A line without "=" is
// a key with an empty value and is written back as it was (list sections
// such as "SerialList" hold such lines). Blanks around names and values are
// not kept.
//
// Every member is safe to call from several threads at once; a sequence of
// calls is not atomic as a whole.
class TIniFile
{
public:
    // An object bound to `fileName`, loaded from it when it exists.
    explicit TIniFile(const QString& fileName);
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    QString fileName() const;

    // Discards the memory content and loads the file again.
    void reload();
    // Replaces the memory content by the parsed text (no file I/O).
    void loadFromData(const QByteArray& text);
    // The text updateFile() writes.
    QByteArray toData() const;

    // Writes the memory content to the file (atomic replace). On failure the
    // old file is intact, false is returned and lastError() says why.
    bool updateFile();
    QString lastError() const;

    QStringList sections() const;
    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    // The stored text, or nothing when the key is absent.
    std::optional<QString> value(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QString()) const;

    // Sets key=value in memory; the section is created when missing.
    // Refuses (false, lastError()) what cannot be stored as one line: an
    // empty key or section, a key with "=", a section with "]", line
    // breaks or NUL in any part, a key starting with "[", ";" or "#".
    bool writeString(const QString& section, const QString& key, const QString& value);
    // Removes the key; false when it was not there.
    bool deleteKey(const QString& section, const QString& key);
    // Removes the section with all its lines.
    void eraseSection(const QString& section);

    // Keys of the section in order.
    QStringList keys(const QString& section) const;
    // (key, value) pairs of the section in order.
    std::vector<std::pair<QString, QString>> entries(const QString& section) const;
    // The section's lines as "key=value", in order (comments left out); a
    // line read without "=" is given as it was written.
    QStringList sectionLines(const QString& section) const;

private:
    struct Line {
        QString key; // the whole text for a comment line
        QString value;
        bool comment = false;
        bool bare = false; // a line without "=", kept as written
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
        QHash<QString, qsizetype> index; // folded key -> position in lines
        void reindex();
    };

    void parseLocked(const QByteArray& text);
    Section* findLocked(const QString& section);
    const Section* findLocked(const QString& section) const;
    bool refuse(const QString& why);

    mutable QMutex m_mutex;
    QMutex m_fileMutex; // held for a whole updateFile(); taken before m_mutex
    QString m_fileName;
    QString m_lastError;
    QStringList m_header; // comment lines before the first section
    std::vector<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex; // folded name -> position
};

} // namespace korv
