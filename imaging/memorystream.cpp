/*
 * Keeps a growable byte buffer with a cursor, and fills it from disk or saves it there. Loading
 * goes through readWholeFile, which opens an InputFile, sizes its buffer from fstat and then reads
 * to the end; saving hands over the entire buffer, wherever the cursor stands. InputFile makes its
 * checks on the open descriptor, so they hold for the very file that is read afterwards.
 */
#include "imaging/memorystream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"

namespace lumaq {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // Remaining() is 0 at or past the end, so n is 0 there and no pointer beyond the buffer is
    // formed.
    const std::size_t n = std::min(count, Remaining());
    if (n > 0) {
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
    }
    return n;
}

void TMemoryStream::ReadBuffer(void* buffer, std::size_t count) {
    // On a short read the bytes that were there have been copied, and the position moved past
    // them, before the throw.
    if (Read(buffer, count) != count) {
        throw Exception("Stream read error");
    }
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) {
        return;
    }
    // A position past the end leaves a gap that resize fills with zeros: size 4, position 6 and 2
    // bytes to write give size 8, with bytes 4 and 5 zero.
    if (position_ + count > bytes_.size()) {
        bytes_.resize(position_ + count);
    }
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
}

void TMemoryStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

void TMemoryStream::SetSize(std::size_t size) {
    bytes_.resize(size);
    if (position_ > size) {
        position_ = size;
    }
}

void TMemoryStream::LoadFromFile(const std::string& path) {
    // If the read throws, the old bytes and position stay.
    bytes_ = readWholeFile(path);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
    writeFileAtomically(path, bytes_.data(), bytes_.size());
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    position_ = 0;
    // Moving the vector out leaves the stream empty, which is why the position went back to 0.
    return std::move(bytes_);
}

// O_NONBLOCK lets the open of a pipe without a writer return at once, so that the type check below
// can turn it down; O_NOCTTY keeps a terminal from becoming the controlling one.
InputFile::InputFile(const std::string& path)
    : path_(path),
      fd_(fileIo().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0)) {
    if (!fd_) {
        // Saved first, since building the message may change errno.
        const int e = errno;
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(e), e);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        const int e = errno;
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(e), e);
    }
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(EISDIR),
                              EISDIR);
        }
        throw ENotRegularFile("Cannot open file \"" + path + "\". Not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    identity_ = identityOf(st);
    if (size_ > kMaxFileSize) {
        throw EFOpenError("Cannot open file \"" + path + "\". Larger than 1 GiB", EFBIG);
    }
}

std::size_t InputFile::read(void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, count);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            const int e = errno;
            throw EFOpenError("Cannot read file \"" + path_ + "\". " + std::strerror(e), e);
        }
    }
}

std::size_t InputFile::readFully(void* buffer, std::size_t count) {
    auto* at = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = read(at + got, count - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

std::size_t InputFile::readAt(void* buffer, std::size_t count, std::uint64_t offset) {
    auto* at = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n =
            ::pread(fd_.get(), at + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int e = errno;
            throw EFOpenError("Cannot read file \"" + path_ + "\". " + std::strerror(e), e);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::vector<uint8_t> readWholeFile(const std::string& path, FileIdentity* identity) {
    InputFile file(path);
    if (identity != nullptr) {
        *identity = file.identity();
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(file.size()));
    std::size_t got = file.readFully(bytes.data(), bytes.size());
    // The file may have grown since fstat; take the rest without re-reading what we have, up
    // to the size limit.
    uint8_t chunk[65536];
    // A file that shrank leaves got below the buffer's size and skips this loop; the resize below
    // then cuts the unfilled tail. One that keeps growing is read at most one chunk past the
    // limit, then refused.
    while (got == bytes.size() && got <= kMaxFileSize) {
        const std::size_t n = file.read(chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        got += n;
    }
    if (got > kMaxFileSize) {
        throw EFOpenError("Cannot read file \"" + path + "\". Larger than 1 GiB", EFBIG);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace lumaq
