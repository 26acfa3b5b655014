#pragma once
// The extension blocks a GIF file carries before an image, kept as read.

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gifblocks.h"

namespace lumaq {

struct TExtension {
    // Label of the block as this codec knows it.
    enum : uint8_t { kGraphicControl = 0, kPlainText = 1, kApplication = 2, kComment = 3 };

    uint8_t Kind = kComment;
    // The fixed bytes after the label (block-size byte included): 6 for a graphic control,
    // 13 for plain text, 12 for an application block, none for a comment.
    TByteString Header;
    // One string per data sub-block (plain text, application and comment only).
    std::vector<TByteString> SubBlocks;
};

// An ordered list that owns its extensions and destroys them from the last to the first.
class TExtensionList {
  public:
    TExtensionList() = default;
    ~TExtensionList() { Clear(); }
    TExtensionList(const TExtensionList&) = delete;
    TExtensionList& operator=(const TExtensionList&) = delete;
    TExtensionList(TExtensionList&&) noexcept = default;
    TExtensionList& operator=(TExtensionList&&) noexcept = default;

    void Add(std::unique_ptr<TExtension> extension) { items_.push_back(std::move(extension)); }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // 1-based; outside 1..Count: EListError.
    TExtension& Get(int32_t i) const;
    void Clear() {
        while (!items_.empty()) {
            items_.pop_back();
        }
    }

  private:
    std::vector<std::unique_ptr<TExtension>> items_;
};

}  // namespace lumaq
