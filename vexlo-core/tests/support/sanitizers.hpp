// Test helper: which sanitizer the test binary was built under, as g++ (its
// macro) and clang (its feature test) each tell it.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VEXLO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXLO_THREAD_SANITIZER 1
#endif
#endif
#ifndef VEXLO_THREAD_SANITIZER
#define VEXLO_THREAD_SANITIZER 0
#endif
