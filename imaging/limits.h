#pragma once
// Size limits for pictures read from outside bytes. A header promising more than this fails
// with ENotEnoughMemory before anything is allocated.

#include <cstdint>

namespace lumaq {

// Largest width or height accepted by any reader (JPEG and GIF cannot exceed it anyway).
inline constexpr int32_t kMaxImageDimension = 65535;
// Largest pixel count accepted by any reader: 256 megapixels (about 768 MiB at 24 bits).
inline constexpr uint64_t kMaxImagePixels = 256ull * 1024 * 1024;

// Throws ENotEnoughMemory when width x height is beyond the limits above.
void checkImageSize(int64_t width, int64_t height, const char* what);

}  // namespace lumaq
