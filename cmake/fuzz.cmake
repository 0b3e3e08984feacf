# libFuzzer for the fuzz targets (-DVEXLO_FUZZ=ON). Our code needs g++ (clang 14
# cannot compile std::expected of libstdc++ 12), so the libraries are
# instrumented with gcc's trace-pc/trace-cmp coverage and
# vexlo-image/fuzz/coverage_shim.cpp feeds the program counters into
# libFuzzer's 8-bit counters. libFuzzer itself comes from clang's runtime
# (libclang-rt-14-dev).
file(GLOB VEXLO_LIBFUZZER_CANDIDATES /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
if(NOT VEXLO_LIBFUZZER_CANDIDATES)
  message(FATAL_ERROR "VEXLO_FUZZ needs libclang_rt.fuzzer-x86_64.a (Debian: libclang-rt-14-dev)")
endif()
list(GET VEXLO_LIBFUZZER_CANDIDATES 0 VEXLO_LIBFUZZER)
set(VEXLO_FUZZ_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
