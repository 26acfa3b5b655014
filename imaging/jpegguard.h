#pragma once
// The guards every libjpeg call of the codecs runs under: an error manager that turns
// libjpeg's errors into a jump back to the guarded call and notes the warnings that mean
// damaged data, and RAII holders of the libjpeg objects. Internal to imaging/.

#include <csetjmp>
#include <new>
#include <string>
#include <vector>

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>

#include "imaging/jpeg.h"

namespace lumaq::jpegguard {

// libjpeg reports errors through error_exit, which must not return. It jumps back to the
// setjmp of the guarded call that is running. Those calls hold only plain data, so the jump
// never skips a destructor; the libjpeg objects themselves are owned by the RAII holders
// below, which destroy them once the error has been turned into an exception.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged;  // a warning that the data is damaged or incomplete
};

inline void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (data ending early, corrupt entropy data) let decoding go on with what the codec
// makes of the rest; they are noted, so that such a picture is never written over its file.
inline void noteMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;  // trace messages
    }
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++err->pub.num_warnings;
    switch (err->pub.msg_code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            err->damaged = true;
            break;
        default:
            break;  // an unknown JFIF revision or Adobe transform: the data is whole
    }
}
inline void ignoreOutput(j_common_ptr) {}

// Real pictures come in ten scans or so; a file of a few bytes can hold thousands, and each
// walks every block of the picture. Past this many the file is refused.
inline constexpr int kMaxScans = 100;
// Our own message beside libjpeg's table.
inline constexpr int kTooManyScans = 1000;
inline const char* const kAddonMessages[] = {"Too many scans: more than %d", nullptr};

inline void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.damaged = false;
    err.pub.error_exit = jumpOnError;
    err.pub.emit_message = noteMessage;
    err.pub.output_message = ignoreOutput;
    err.pub.addon_message_table = kAddonMessages;
    err.pub.first_addon_message = kTooManyScans;
    err.pub.last_addon_message = kTooManyScans;
}

// libjpeg calls this between stretches of input; a new scan shows in input_scan_number.
inline void limitScans(j_common_ptr common) {
    const auto* c = reinterpret_cast<j_decompress_ptr>(common);
    if (c->input_scan_number > kMaxScans) {
        common->err->msg_code = kTooManyScans;
        common->err->msg_parm.i[0] = kMaxScans;
        (*common->err->error_exit)(common);
    }
}

// The text of the error libjpeg last raised on `cinfo`, with its parameters.
template <typename Info>
std::string formatMessage(Info& cinfo) {
    char buffer[JMSG_LENGTH_MAX] = {};
    (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), buffer);
    return buffer;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    Decompressor() {
        installErrorManager(err);
        cinfo.err = &err.pub;
        progress.progress_monitor = limitScans;
    }
    // jpeg_create_decompress clears every field but the error manager.
    void create() {
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &progress;
    }
    // Safe on an object whose creation failed: libjpeg checks its memory manager first.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    [[noreturn]] void raise() { throw EJPEG(err.pub.msg_code, formatMessage(cinfo)); }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Compressor() {
        installErrorManager(err);
        cinfo.err = &err.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    [[noreturn]] void raise() { throw EJPEG(err.pub.msg_code, formatMessage(cinfo)); }
};

// A destination that writes into a vector of ours, growing it a quarter at a time. (libjpeg's
// own memory destination frees its first buffer when it grows but hands the new one back only
// at the end, so after an error part way the caller cannot know which buffer is its to free.)
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    std::size_t initialSize;
};

inline void initVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    bool failed = false;
    try {
        dest->out->resize(dest->initialSize);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

inline boolean growVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    // Called with the buffer full: everything up to the old size has been written.
    const std::size_t used = dest->out->size();
    // A quarter more each time keeps the unused tail of the final buffer small.
    bool failed = false;
    try {
        // reserve first: resize alone would double the capacity.
        dest->out->reserve(used + used / 4 + 65536);
        dest->out->resize(dest->out->capacity());
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    if (failed) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

inline void termVectorDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// A destination that grows `out` from `initialSize` bytes.
inline VectorDestination vectorDestination(std::vector<uint8_t>* out, std::size_t initialSize) {
    VectorDestination dest{};
    dest.out = out;
    dest.initialSize = initialSize;
    dest.pub.init_destination = initVectorDestination;
    dest.pub.empty_output_buffer = growVectorDestination;
    dest.pub.term_destination = termVectorDestination;
    return dest;
}

}  // namespace lumaq::jpegguard
