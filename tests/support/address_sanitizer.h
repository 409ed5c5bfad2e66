// QR7_ADDRESS_SANITIZER is defined when the test is built with AddressSanitizer. GCC says so with
// __SANITIZE_ADDRESS__, Clang 14 only through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QR7_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QR7_ADDRESS_SANITIZER 1
#endif
#endif
