#pragma once
// Runs a clean-up when the scope ends, by return or by exception, unless dismissed first.
//
//     ScopeGuard restore([&] { flag = false; });

#include <type_traits>
#include <utility>

namespace lumaq {

template <class F>
class [[nodiscard]] ScopeGuard {
  public:
    explicit ScopeGuard(F cleanup) noexcept(std::is_nothrow_move_constructible_v<F>)
        : cleanup_(std::move(cleanup)) {}
    ~ScopeGuard() {
        if (active_) {
            cleanup_();
        }
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void dismiss() noexcept { active_ = false; }

  private:
    F cleanup_;
    bool active_ = true;
};

template <class F>
ScopeGuard(F) -> ScopeGuard<F>;

}  // namespace lumaq
