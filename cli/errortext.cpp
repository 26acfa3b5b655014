/*
 * Turns a caught exception into a short reason and tells file system failures from faults in the
 * picture. Both public functions first pass through withCause, which hands them the error beneath
 * a load error, and then go by the exception's type and by the errno that errnoOf finds.
 */
#include "cli/errortext.h"

#include <cerrno>
#include <cstring>

#include "compress/core/preview.h"
#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/errors.h"
#include "imaging/jpeg.h"

namespace lumaq::cli {
namespace {

std::string causeOfErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return "no such file";
        case EISDIR:
            return "is a folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "read-only file system";
        case ENOSPC:
        case EDQUOT:
            return "disk full";
        case EFBIG:
            return "larger than 1 GiB";
        // Other codes take the system's words with a small first letter, to read on after a file
        // name: "Input/output error" becomes "input/output error".
        default: {
            std::string text = std::strerror(e);
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
                text[0] = static_cast<char>(text[0] - 'A' + 'a');
            }
            return text;
        }
    }
}

// The errno of a file error; writers that do not record it still end their text with the
// system's own words for it.
int errnoOf(const std::exception& error) {
    int e = 0;
    if (const auto* open = dynamic_cast<const EFOpenError*>(&error)) {
        e = open->errorNumber();
    } else if (const auto* write = dynamic_cast<const EWriteError*>(&error)) {
        e = write->errorNumber();
    } else {
        return 0;
    }
    if (e != 0) {
        return e;
    }
    // Only a file error with no recorded number gets here. The match needs strerror to give the
    // same words now as when the text was made; a code outside this list yields 0.
    const std::string text = error.what();
    for (int candidate : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, ENOENT, ENOTDIR, EISDIR, EFBIG}) {
        const std::string words = std::strerror(candidate);
        if (text.size() >= words.size() && text.ends_with(words)) {
            return candidate;
        }
    }
    return 0;
}

// The reader's error beneath a load error, or the error itself.
template <typename F>
auto withCause(const std::exception& error, F&& f) {
    if (const auto* load = dynamic_cast<const preview::ELoadError*>(&error);
        load != nullptr && load->cause()) {
        try {
            // Rethrowing is the way to reach the object behind an exception_ptr. `f` runs inside
            // the handler, while the cause is sure to be alive, so its result must not point into
            // the exception. A cause of another type falls through to the load error itself.
            std::rethrow_exception(load->cause());
        } catch (const std::exception& cause) {
            return f(cause);
        } catch (...) {
        }
    }
    return f(error);
}

}  // namespace

std::string describeError(const std::exception& error) {
    // The stated return type makes every branch copy its text into a string before the exception
    // can go.
    return withCause(error, [](const std::exception& e) -> std::string {
        if (dynamic_cast<const ENotRegularFile*>(&e) != nullptr) {
            return "not a regular file";
        }
        if (dynamic_cast<const ETargetRefused*>(&e) != nullptr) {
            return e.what();
        }
        if (const int code = errnoOf(e); code != 0) {
            return causeOfErrno(code);
        }
        if (const auto* budget = dynamic_cast<const EMemoryBudget*>(&e)) {
            return "too large for the memory budget (" +
                   std::to_string(megabytesOf(budget->needed())) + " MB needed)";
        }
        if (const auto* jpeg = dynamic_cast<const EJPEG*>(&e)) {
            return jpeg->message();
        }
        return e.what();
    });
}

bool isFileSystemError(const std::exception& error) {
    // These are the first three tests of describeError; a memory budget or decoding error without
    // an errno counts as the picture's.
    return withCause(error, [](const std::exception& e) {
        return dynamic_cast<const ENotRegularFile*>(&e) != nullptr ||
               dynamic_cast<const ETargetRefused*>(&e) != nullptr || errnoOf(e) != 0;
    });
}

}  // namespace lumaq::cli
