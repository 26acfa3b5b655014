#pragma once
// LUMAQ_TEST_ASAN is defined in a build under AddressSanitizer, whose allocator keeps freed
// memory in quarantine: tests that measure memory allow for it or stand aside.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMAQ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMAQ_TEST_ASAN)
#define LUMAQ_TEST_ASAN 1
#endif
