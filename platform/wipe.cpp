#include "platform/wipe.h"

#include <openssl/crypto.h>

#include <QByteArray>
#include <QLineEdit>
#include <QString>

namespace lumaq {

void wipeText(QLineEdit& edit) {
    // The copy shares the edit's buffer; once the edit lets go, it is the buffer's only
    // holder and may be overwritten in place.
    QString text = edit.text();
    edit.clear();
    if (!text.isEmpty() && text.isDetached()) {
        OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

void wipeBytes(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached()) {
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

}  // namespace lumaq
