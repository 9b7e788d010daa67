/*
 * Keeps appended bytes in tail_ until it reaches limit_, then spill moves the whole tail to the
 * end of a temporary file, so the file holds bytes 0 up to onFile_ and tail_ holds the rest. Reads
 * of file bytes go through one cached window aligned to kWindow, reloaded only when a read leaves
 * it, so reading in order touches the file once per window. KeyList stores each key as its eight
 * raw bytes in one such buffer.
 */
#include "data/spillbuffer.h"

#include "data/dberror.h"

#include <QDir>
#include <QTemporaryFile>

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace varid {

namespace {
constexpr qsizetype kWindow = qsizetype(1) << 16; // read back 64 KB at a time
}

qsizetype SpillBuffer::defaultLimit = qsizetype(1) << 20;

SpillBuffer::SpillBuffer(qsizetype limit) : initialLimit_(limit), limit_(limit) {}

SpillBuffer::~SpillBuffer() = default;

void SpillBuffer::append(char c)
{
    tail_.append(c);
    if (tail_.size() >= limit_)
        spill();
}

void SpillBuffer::append(const char* data, qsizetype n)
{
    tail_.append(data, n);
    if (tail_.size() >= limit_)
        spill();
}

void SpillBuffer::spill()
{
    if (!file_) {
        // The file is made on the first spill only; later spills append at onFile_.
        file_ = std::make_unique<QTemporaryFile>(QDir(QDir::tempPath()).filePath(u"varid-walk-XXXXXX"_s));
        if (!file_->open()) {
            // No room for a file: everything stays in memory, as it always did.
            file_.reset();
            // With no file the limit becomes unreachable, so later appends never try again; clear
            // restores the limit.
            limit_ = std::numeric_limits<qsizetype>::max();
            return;
        }
    }
    if (!file_->seek(onFile_) || file_->write(tail_) != tail_.size() || !file_->flush()) {
        limit_ = std::numeric_limits<qsizetype>::max(); // what did not reach the file stays here
        return;
    }
    onFile_ += tail_.size();
    tail_.resize(0); // its room is kept for the next stretch
}

void SpillBuffer::loadWindow(qsizetype at) const
{
    // For example, at 150000 gives start 131072, and the window holds file bytes from there to
    // 196608 or to onFile_, whichever comes first.
    const qsizetype start = at - at % kWindow;
    window_.resize(0);
    if (file_ && file_->seek(start))
        window_ = file_->read(std::min(kWindow, onFile_ - start));
    windowAt_ = start;
    // A short or failed read leaves `at` outside the window, and throwing here keeps operator[]
    // and read from indexing past it.
    if (at - start >= window_.size())
        throw DbError(u"The walk's temporary file %1 cannot be read back"_s.arg(file_ ? file_->fileName() : QString()));
}

char SpillBuffer::operator[](qsizetype at) const
{
    // Bytes at or past onFile_ are still in memory.
    if (at >= onFile_)
        return tail_[at - onFile_];
    if (at < windowAt_ || at - windowAt_ >= window_.size())
        loadWindow(at);
    return window_[at - windowAt_];
}

void SpillBuffer::read(qsizetype at, char* out, qsizetype n) const
{
    while (n > 0) {
        if (at >= onFile_) {
            std::memcpy(out, tail_.constData() + (at - onFile_), size_t(n));
            return;
        }
        if (at < windowAt_ || at - windowAt_ >= window_.size())
            loadWindow(at);
        // k stops at the window's end, and the loop then loads the next window or moves on to
        // tail_.
        const qsizetype k = std::min(n, window_.size() - (at - windowAt_));
        std::memcpy(out, window_.constData() + (at - windowAt_), size_t(k));
        at += k;
        out += k;
        n -= k;
    }
}

QByteArray SpillBuffer::mid(qsizetype at, qsizetype n) const
{
    QByteArray out(n, Qt::Uninitialized);
    read(at, out.data(), n);
    return out;
}

void SpillBuffer::clear()
{
    tail_.clear();
    window_.clear();
    windowAt_ = 0;
    onFile_ = 0;
    // The temporary file goes with the bytes, so the next spill creates a new one.
    file_.reset();
    limit_ = initialLimit_;
}

void KeyList::append(qint64 key)
{
    char raw[sizeof key];
    std::memcpy(raw, &key, sizeof key);
    bytes_.append(raw, sizeof key);
}

qint64 KeyList::operator[](qsizetype i) const
{
    qint64 key = 0;
    char raw[sizeof key];
    // Key i starts at byte 8 × i.
    bytes_.read(i * qsizetype(sizeof key), raw, sizeof key);
    std::memcpy(&key, raw, sizeof key);
    return key;
}

} // namespace varid
