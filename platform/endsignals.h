#pragma once
// SIGTERM, SIGINT and SIGHUP as events of the user-interface thread: the handler only writes
// the signal's number to a pipe, and a socket notifier on the other end emits received() in
// the event loop, where the program can end as a close of its window would.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace lumaq {

class EndSignals : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers; one instance at a time. Throws std::system_error when the pipe
    // cannot be made.
    explicit EndSignals(QObject* parent = nullptr);
    // Puts the handlers there were before back.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

  signals:
    void received(int signal);

  private:
    void drain();
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lumaq
