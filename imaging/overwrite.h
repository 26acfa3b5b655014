#pragma once

namespace lumaq {

// Asks a constructor for storage left unset, for a writer that fills every byte before
// anyone reads one (a bitmap still zeroes its row padding).
struct ForOverwrite {};

}  // namespace lumaq
