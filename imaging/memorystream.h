#pragma once
// A byte stream held in memory: bytes, a position and a size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/fileidentity.h"
#include "imaging/uniquefd.h"

namespace lumaq {

class TMemoryStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    TMemoryStream(TMemoryStream&&) = default;
    TMemoryStream& operator=(TMemoryStream&&) = default;

    std::size_t Size() const { return bytes_.size(); }
    std::size_t Position() const { return position_; }
    // Positions beyond the end are allowed; reads there return nothing, writes extend.
    void SetPosition(std::size_t position) { position_ = position; }
    std::size_t Remaining() const {
        return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    }

    // Copies up to `count` bytes from the position on; returns how many were copied.
    std::size_t Read(void* buffer, std::size_t count);
    // Throws Exception("Stream read error") unless all `count` bytes were there.
    void ReadBuffer(void* buffer, std::size_t count);
    void Write(const void* buffer, std::size_t count);
    void WriteByte(uint8_t b) { Write(&b, 1); }

    void Clear();
    void SetSize(std::size_t size);
    void Reserve(std::size_t size) { bytes_.reserve(size); }

    // The whole file's bytes; the position is 0 afterwards. Throws EFOpenError.
    void LoadFromFile(const std::string& path);
    // Written atomically.
    void SaveToFile(const std::string& path) const;

    const uint8_t* Memory() const { return bytes_.data(); }
    uint8_t* Memory() { return bytes_.data(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> TakeBytes();

  private:
    std::vector<uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The largest file the readers take; a larger one is refused before a byte of it is read.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;

// A file opened for reading. Only regular files are taken, and they are opened without
// blocking, so a pipe or a device named like a picture can neither hang nor flood the
// program. Throws ENotRegularFile for anything else, EFOpenError with EFBIG for a file above
// kMaxFileSize, EFOpenError with the system's errno when it cannot be opened.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size fstat gave when the file was opened.
    std::uint64_t size() const { return size_; }
    // The file read, as fstat on the descriptor gave it when it was opened.
    const FileIdentity& identity() const { return identity_; }
    // Up to `count` bytes; 0 at the end. Throws EFOpenError.
    std::size_t read(void* buffer, std::size_t count);
    // Reads until `count` bytes or the end; returns how many came.
    std::size_t readFully(void* buffer, std::size_t count);
    // Up to `count` bytes from `offset`, without moving the position; fewer at the end.
    std::size_t readAt(void* buffer, std::size_t count, std::uint64_t offset);

  private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

// The whole content of a file, opened as InputFile opens it. Throws EFOpenError when it
// cannot be opened or read.
// `identity`, when given, is the file the bytes came from.
std::vector<uint8_t> readWholeFile(const std::string& path, FileIdentity* identity = nullptr);

}  // namespace lumaq
