#pragma once

// QUELT_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer, under g++
// (which names it __SANITIZE_ADDRESS__) and clang (which answers
// __has_feature) alike.
#if defined(__SANITIZE_ADDRESS__)
#define QUELT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELT_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUELT_ADDRESS_SANITIZER
#define QUELT_ADDRESS_SANITIZER 0
#endif
