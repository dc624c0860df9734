#pragma once

// Counts the regular expression compilations of the whole process: Qt's
// QRegularExpression calls these two PCRE2 functions through the dynamic
// linker, so a test program that defines them sees every call and passes
// it on to the real library. Include in exactly one source file of a test.

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pcrecount {
inline std::atomic<int> compiles{0};
inline std::atomic<int> jitCompiles{0};

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace pcrecount

extern "C" {

void *pcre2_compile_16(const void *pattern, std::size_t length, std::uint32_t options,
                       int *errorCode, std::size_t *errorOffset, void *context)
{
    using Compile = void *(*)(const void *, std::size_t, std::uint32_t, int *, std::size_t *, void *);
    static const Compile real = pcrecount::next<Compile>("pcre2_compile_16");
    ++pcrecount::compiles;
    return real(pattern, length, options, errorCode, errorOffset, context);
}

int pcre2_jit_compile_16(void *code, std::uint32_t options)
{
    using JitCompile = int (*)(void *, std::uint32_t);
    static const JitCompile real = pcrecount::next<JitCompile>("pcre2_jit_compile_16");
    ++pcrecount::jitCompiles;
    return real(code, options);
}

} // extern "C"
