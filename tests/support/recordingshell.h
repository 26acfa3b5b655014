#pragma once
// A shell service that opens nothing and records every target handed to it.

#include <QString>
#include <QStringList>

#include "platform/shell.h"

namespace lumaq {

class RecordingShell : public Shell {
  public:
    RecordingShell() { setShell(this); }
    ~RecordingShell() override { setShell(nullptr); }
    RecordingShell(const RecordingShell&) = delete;
    RecordingShell& operator=(const RecordingShell&) = delete;

    bool openTarget(const QString& target) override {
        targets.push_back(target);
        return true;
    }
    QStringList targets;
};

}  // namespace lumaq
