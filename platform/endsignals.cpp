/*
 * Carries end signals from handler context into the Qt event loop through a pipe. The handler
 * writes the signal number as one byte, the notifier sees the read end become readable, and
 * drain() emits the bytes one by one. The write end is a global because a C handler is given no
 * object, so set-up makes the pipe first and installs the handlers last.
 */
#include "platform/endsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace lumaq {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};
std::array<struct sigaction, kSignals.size()> previous{};

extern "C" void onEndSignal(int signal) {
    // Only what a handler may do: write(2), keeping errno for the code it interrupted.
    const int saved = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
    int fds[2];
    // Non-blocking on both ends: a full pipe cannot hang the handler, and the read loop in drain()
    // ends once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    readEnd_ = fds[0];
    writeEnd.store(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts go on as if it had not come.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &previous[i]);
    }
}

EndSignals::~EndSignals() {
    // The handlers go back first, so that signals stop using the pipe before it is closed; the
    // notifier goes before its descriptor does.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previous[i], nullptr);
    }
    notifier_.reset();
    ::close(writeEnd.exchange(-1));
    ::close(readEnd_);
}

void EndSignals::drain() {
    unsigned char bytes[64];
    for (ssize_t n; (n = ::read(readEnd_, bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            emit received(bytes[i]);
        }
    }
}

}  // namespace lumaq
