#pragma once

// KV_HOT_CLONES before a hot function builds it twice, for plain x86-64 and
// for x86-64-v3 (AVX2 and fused multiply-add), the loader choosing one when
// the program starts. Fused multiply-adds round once where the plain build
// rounds twice, so the two builds' outputs differ by rounding only.
// Sanitizer builds go without: the loader runs the choosing function before
// the sanitizer's run-time is up, and an instrumented one crashes there.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KV_HOT_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KV_HOT_CLONES
#endif
#endif
#if !defined(KV_HOT_CLONES) && defined(__x86_64__) && defined(__GNUC__)
#define KV_HOT_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
#ifndef KV_HOT_CLONES
#define KV_HOT_CLONES
#endif
