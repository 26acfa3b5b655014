#include "settings/settingsfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "imaging/atomicfile.h"
#include "imaging/errors.h"
#include "imaging/memorystream.h"
#include "imaging/uniquefd.h"
#include "settings/digest.h"

namespace lumaq::settingsfile {
namespace {

[[noreturn]] void fail(const std::string& path) {
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(errno));
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

// Creates the missing folders of `folder`, each with mode 0700; existing ones stay as they
// are.
void makeFolders(const std::string& folder, const std::string& forPath) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            fail(forPath);
        }
        return;
    }
    if (errno != ENOENT) {
        fail(forPath);
    }
    const std::string parent = folderOf(folder);
    if (parent != folder) {
        makeFolders(parent, forPath);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(forPath);
    }
}

// The file a write goes to: the target of a symbolic link (so a linked settings file stays
// linked), else the path itself.
std::string writeTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

// Every file the program writes in the settings folder: private, whatever was there.
void writePrivately(const std::string& path, const std::string& bytes, AtomicFile::Target kind) {
    AtomicFile::Options options;
    options.mode = 0600;  // private from its first byte, whatever the umask leaves
    options.exactMode = 0600;
    options.target = kind;
    options.replace = true;
    try {
        writeFileAtomically(path, bytes.data(), bytes.size(), options);
    } catch (const EFOpenError& e) {
        // Told as the write it is; a pipe or a device at the path among them.
        std::string text = e.what();
        const std::string made = "Cannot create file";
        if (text.rfind(made, 0) == 0) {
            text.replace(0, made.size(), "Cannot write file");
        }
        throw EWriteError(text, e.errorNumber());
    }
}

// Keeps `target`'s bytes as `copy`, a file of its own (never a second name of the settings
// file, whose later writes would show through), with any plain password made a digest record.
void keepCopy(const std::string& target, const std::string& copy) {
    std::vector<uint8_t> bytes;
    try {
        bytes = readWholeFile(target);
    } catch (const std::exception& e) {
        throw EWriteError("Cannot write file \"" + copy + "\". " + e.what());
    }
    const std::string text = withoutPlainPasswords(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The name is the program's, not the user's: a link planted there is not followed.
    writePrivately(copy, text, AtomicFile::Target::Derived);
}

// A backup left by an earlier version may still hold a password in the clear.
void scrubOldCopy(const std::string& copy) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = readWholeFile(copy);
    } catch (const std::exception&) {
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string clean = withoutPlainPasswords(text);
    if (clean != text || (st.st_mode & 07777) != 0600) {
        writePrivately(copy, clean, AtomicFile::Target::Derived);
    }
}

}  // namespace

std::string defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base =
        config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/quobel/lumaq2.0.conf";
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)), values_(kGroup) {}

void SettingsFile::load() {
    damaged_ = false;
    values_.parse({});
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        damaged_ = errno != ENOENT;
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        damaged_ = true;
        return;
    }
    // One byte past the limit tells the parser that more was there.
    std::string text(keyfile::kMaxFileBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            damaged_ = true;
            break;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    values_.parse(text);
    damaged_ = damaged_ || values_.unreadable() > 0;
}

void SettingsFile::save() {
    const std::string target = writeTarget(path_);
    makeFolders(folderOf(target), path_);
    struct stat st {};
    if (damaged_ && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        keepCopy(target, target + ".bad");
    } else {
        scrubOldCopy(target + ".bad");
    }
    writePrivately(target, values_.text(), AtomicFile::Target::Named);
    damaged_ = false;
}

std::string withoutPlainPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) {
            line.remove_suffix(1);
        }
        // Read as the settings are read, wherever the line stands: a damaged file's groups
        // cannot be trusted.
        const auto equals = line.find('=');
        std::string_view name = equals == line.npos ? std::string_view{} : line.substr(0, equals);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
            name.remove_prefix(1);
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.remove_suffix(1);
        }
        std::string_view value = equals == line.npos ? std::string_view{} : line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        if (keyfile::equalsIgnoringAsciiCase(name, "password") && !value.empty()) {
            std::string plain = keyfile::unescape(value);
            if (digest::formOf(plain) == digest::Form::Plain) {
                out.append(line.substr(0, equals + 1));
                out.append(digest::makeRecord(plain));
                OPENSSL_cleanse(plain.data(), plain.size());
                out.append(cr ? "\r" : "");
                out.append(end == std::string_view::npos ? "" : "\n");
                continue;
            }
            OPENSSL_cleanse(plain.data(), plain.size());
        }
        out.append(line);
        out.append(cr ? "\r" : "");
        out.append(end == std::string_view::npos ? "" : "\n");
    }
    return out;
}

}  // namespace lumaq::settingsfile
