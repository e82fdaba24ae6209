#pragma once

// Tells the processor that the calling thread is spinning on a value another thread will change,
// which saves power and lets a sibling hardware thread run meanwhile.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
