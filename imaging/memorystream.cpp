#include "imaging/memorystream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/uniquefd.h"

namespace lumaq {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, Remaining());
    if (n > 0) {
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
    }
    return n;
}

void TMemoryStream::ReadBuffer(void* buffer, std::size_t count) {
    if (Read(buffer, count) != count) {
        throw Exception("Stream read error");
    }
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) {
        return;
    }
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
    bytes_ = readWholeFile(path);
    position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
    writeFileAtomically(path, bytes_.data(), bytes_.size());
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
    position_ = 0;
    return std::move(bytes_);
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        throw EFOpenError("Cannot open file \"" + path + "\". " +
                          (S_ISDIR(st.st_mode) ? "Is a directory" : std::strerror(errno)));
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    auto readSome = [&](uint8_t* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd, into, size);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                throw EFOpenError("Cannot read file \"" + path + "\". " + std::strerror(errno));
            }
        }
    };
    while (got < bytes.size()) {
        const std::size_t n = readSome(bytes.data() + got, bytes.size() - got);
        if (n == 0) {
            break;  // the file shrank since fstat
        }
        got += n;
    }
    // The file may have grown since fstat; take the rest without re-reading what we have.
    uint8_t chunk[65536];
    while (got == bytes.size()) {
        const std::size_t n = readSome(chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace lumaq
