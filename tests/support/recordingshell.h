#pragma once
// A shell service for tests: records every target handed to it and opens nothing.

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/shell.h"

namespace lumaq {

class RecordingShell : public Shell {
  public:
    bool openTarget(const QString& target) override {
        targets.append(target);
        return answer;
    }
    QStringList targets;
    bool answer = true;
};

// Installs a recording shell for a scope and puts the previous one back afterwards.
class ScopedRecordingShell {
  public:
    ScopedRecordingShell() {
        auto service = std::make_unique<RecordingShell>();
        shell_ = service.get();
        previous_ = setShell(std::move(service));
    }
    ~ScopedRecordingShell() { setShell(std::move(previous_)); }
    ScopedRecordingShell(const ScopedRecordingShell&) = delete;
    ScopedRecordingShell& operator=(const ScopedRecordingShell&) = delete;
    RecordingShell* operator->() { return shell_; }
    RecordingShell& operator*() { return *shell_; }

  private:
    RecordingShell* shell_;
    std::unique_ptr<Shell> previous_;
};

}  // namespace lumaq
