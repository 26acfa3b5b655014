#include "files/askdir.h"

#include <algorithm>

namespace lumaq {
namespace {

char16_t foldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

int compareIgnoringAsciiCase(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = foldAscii(a.at(i).unicode());
        const char16_t y = foldAscii(b.at(i).unicode());
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

Taskdirformex::Taskdirformex(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("askdirformex"));
    setWindowTitle(QStringLiteral("請選擇目標目錄"));
}

void Taskdirformex::setPathHistory(const QStringList& folders) {
    QStringList sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return compareIgnoringAsciiCase(a, b) < 0;
    });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const QString& a, const QString& b) {
                                 return compareIgnoringAsciiCase(a, b) == 0;
                             }),
                 sorted.end());
    pathHistory_ = sorted;
}

}  // namespace lumaq
