#pragma once
// Bytes appended and read back in order, held in memory up to a limit and past it on a
// temporary file: what a walk must remember of every row (its keys, the marks it defers)
// costs the same memory at a hundred rows as at half a million.
#include <QByteArray>

#include <memory>

class QTemporaryFile;

namespace varid {

class SpillBuffer {
public:
    // What a buffer holds in memory before it goes on to its file (tests make it small).
    static qsizetype defaultLimit;

    explicit SpillBuffer(qsizetype limit = defaultLimit);
    ~SpillBuffer();
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    void append(char c);
    void append(const char* data, qsizetype n);
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }
    qsizetype size() const { return onFile_ + tail_.size(); }
    bool isEmpty() const { return size() == 0; }
    // A byte, or `n` bytes, from `at`: cheap when read in order. A file that cannot be read
    // back throws DbError (what it held is then sent again by the next run).
    char operator[](qsizetype at) const;
    QByteArray mid(qsizetype at, qsizetype n) const;
    void read(qsizetype at, char* out, qsizetype n) const;
    void clear();

private:
    void spill();
    void loadWindow(qsizetype at) const;

    const qsizetype initialLimit_;
    qsizetype limit_;
    QByteArray tail_; // the bytes past onFile_
    std::unique_ptr<QTemporaryFile> file_;
    qsizetype onFile_ = 0;
    mutable QByteArray window_; // a stretch of the file, read back
    mutable qsizetype windowAt_ = 0;
};

// A walk's row keys in its order, kept in a SpillBuffer.
class KeyList {
public:
    void append(qint64 key);
    qsizetype size() const { return bytes_.size() / qsizetype(sizeof(qint64)); }
    bool isEmpty() const { return bytes_.isEmpty(); }
    qint64 operator[](qsizetype i) const;
    void clear() { bytes_.clear(); }

private:
    SpillBuffer bytes_;
};

} // namespace varid
